#pragma once
// The proxies the operating system's settings choose for an address: what the desktop is set
// to on Linux (environment variables, GNOME and KDE settings, a PAC script), WinHTTP's
// current-user settings on Windows; no reader of macOS's system configuration is written yet.
// One implementation per platform and fakes in tests.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qln {

struct SystemProxy {
  enum class eType {
    Direct,  // no proxy
    Http,    // a plain HTTP proxy
    Other,   // SOCKS, HTTPS or anything else we cannot speak through
  };
  eType type = eType::Direct;
  std::string host;  // empty when the entry names no address
  int port = 0;
  bool operator==(const SystemProxy&) const = default;
};

class ISystemProxySelector {
 public:
  virtual ~ISystemProxySelector() = default;
  // The proxies for `url` in the order the settings prefer them (a direct connection is one
  // entry of type Direct). Throws std::runtime_error when the settings cannot be read.
  virtual std::vector<SystemProxy> Select(const std::string& url) = 0;
};

// One proxy as a URL-like text ("http://host:port", "socks5://host:port", "direct://"): the
// form the Linux and macOS selectors produce. A host in brackets is an IPv6 literal; an HTTP
// proxy without a port uses 80. nullopt for a text that is not of that form.
std::optional<SystemProxy> ParseProxyUrl(std::string_view text);

}  // namespace qln
