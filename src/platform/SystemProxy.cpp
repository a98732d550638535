#include "platform/ISystemProxy.h"

#include <algorithm>
#include <cctype>

namespace qln {
namespace {

constexpr int kDefaultHttpPort = 80;

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::optional<int> ParsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::optional<SystemProxy> ParseProxyUrl(std::string_view text) {
  const size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  const std::string scheme = Lower(text.substr(0, separator));
  std::string_view rest = text.substr(separator + 3);
  if (scheme == "direct") return SystemProxy{};
  // A path or a user part is not ours to use: only the authority counts.
  rest = rest.substr(0, rest.find('/'));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);

  SystemProxy proxy;
  proxy.type = scheme == "http" ? SystemProxy::eType::Http : SystemProxy::eType::Other;
  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  proxy.host = std::string(host);
  if (port.empty()) {
    if (proxy.type != SystemProxy::eType::Http) return std::nullopt;
    proxy.port = kDefaultHttpPort;
  } else {
    const std::optional<int> number = ParsePort(port);
    if (!number) return std::nullopt;
    proxy.port = *number;
  }
  return proxy;
}

}  // namespace qln
