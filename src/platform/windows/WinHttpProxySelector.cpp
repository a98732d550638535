#include "platform/windows/WinHttpProxySelector.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <stdexcept>

#include "platform/windows/WinText.h"

namespace qln {
namespace winhttp {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return lower;
}

std::vector<std::string_view> Entries(std::string_view list) {
  std::vector<std::string_view> entries;
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = list.find_first_of("; \t\r\n", start);
    const size_t stop = end == std::string_view::npos ? list.size() : end;
    if (stop > start) entries.push_back(list.substr(start, stop - start));
    start = stop + 1;
  }
  return entries;
}

// "*" matches any run of characters, everything else itself.
bool Matches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (Matches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() &&
         Matches(pattern.substr(1), text.substr(1));
}

}  // namespace

std::vector<SystemProxy> ProxiesFor(std::string_view list, std::string_view scheme) {
  std::vector<SystemProxy> forScheme;
  std::vector<SystemProxy> forAll;
  const std::string wanted = Lower(scheme);
  for (std::string_view entry : Entries(list)) {
    std::string entryScheme;
    if (const size_t equals = entry.find('='); equals != std::string_view::npos) {
      entryScheme = Lower(entry.substr(0, equals));
      entry.remove_prefix(equals + 1);
    }
    if (!entryScheme.empty() && entryScheme != wanted && entryScheme != "socks") continue;
    if (entryScheme == "socks" && wanted != "socks") {
      // Offered for every scheme, but not a proxy we can use.
      forAll.push_back({SystemProxy::eType::Other, {}, 0});
      continue;
    }
    // The list's own form for a host is "host:port" with an optional "scheme://" before it.
    const std::string text(entry.find("://") == std::string_view::npos
                               ? "http://" + std::string(entry)
                               : std::string(entry));
    SystemProxy proxy{SystemProxy::eType::Other, {}, 0};
    if (auto parsed = ParseProxyUrl(text)) proxy = *parsed;
    (entryScheme.empty() ? forAll : forScheme).push_back(proxy);
  }
  return forScheme.empty() ? forAll : forScheme;
}

bool Bypasses(std::string_view bypassList, std::string_view host) {
  const std::string name = Lower(host);
  for (std::string_view entry : Entries(bypassList)) {
    const std::string pattern = Lower(entry);
    if (pattern == "<local>") {
      if (name.find('.') == std::string::npos) return true;
      continue;
    }
    // A scheme or a port on a bypass entry narrows it further; the host is what counts here.
    std::string_view hostPattern = pattern;
    if (const size_t sep = hostPattern.find("://"); sep != std::string_view::npos) {
      hostPattern.remove_prefix(sep + 3);
    }
    if (const size_t colon = hostPattern.rfind(':');
        colon != std::string_view::npos && hostPattern.find(']') == std::string_view::npos) {
      hostPattern = hostPattern.substr(0, colon);
    }
    if (Matches(hostPattern, name)) return true;
  }
  return false;
}

UrlParts SchemeAndHost(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  UrlParts parts{Lower(url.substr(0, sep)), {}};
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    parts.host = Lower(rest.substr(1, rest.find(']') - 1));
  } else {
    parts.host = Lower(rest.substr(0, rest.find(':')));
  }
  return parts;
}

}  // namespace winhttp

namespace {

// How long automatic detection and a PAC script may take: discovery runs on the start-up path.
constexpr int kAutoProxyTimeoutMs = 5000;

struct GlobalText {
  void operator()(wchar_t* text) const { GlobalFree(text); }
};
using OwnedText = std::unique_ptr<wchar_t, GlobalText>;

struct SessionClose {
  void operator()(void* session) const { WinHttpCloseHandle(session); }
};

std::string Text(const wchar_t* text) { return text ? WideToUtf8(text) : std::string(); }

// What automatic detection or the PAC script chose for the URL; nothing when they chose
// nothing or failed (the manual settings then apply, as WinHTTP's own users do).
std::optional<std::pair<std::string, std::string>> AutoProxy(const std::string& url,
                                                             bool autoDetect,
                                                             const wchar_t* scriptUrl) {
  std::unique_ptr<void, SessionClose> session(
      WinHttpOpen(L"Quillon", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::nullopt;
  WinHttpSetTimeouts(session.get(), kAutoProxyTimeoutMs, kAutoProxyTimeoutMs,
                     kAutoProxyTimeoutMs, kAutoProxyTimeoutMs);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (scriptUrl) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  const std::wstring wideUrl = Utf8ToWide(url);
  if (!WinHttpGetProxyForUrl(session.get(), wideUrl.c_str(), &options, &info)) return std::nullopt;
  OwnedText proxy(info.lpszProxy);
  OwnedText bypass(info.lpszProxyBypass);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::pair<std::string, std::string>{};
  return std::pair{Text(proxy.get()), Text(bypass.get())};
}

}  // namespace

std::vector<SystemProxy> WinHttpProxySelector::Select(const std::string& url) {
  const winhttp::UrlParts target = winhttp::SchemeAndHost(url);
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
    throw std::runtime_error(LastErrorText("WinHttpGetIEProxyConfigForCurrentUser"));
  }
  OwnedText scriptUrl(settings.lpszAutoConfigUrl);
  OwnedText proxy(settings.lpszProxy);
  OwnedText bypass(settings.lpszProxyBypass);

  std::string list = Text(proxy.get());
  std::string bypassList = Text(bypass.get());
  if (settings.fAutoDetect || scriptUrl) {
    if (auto chosen = AutoProxy(url, settings.fAutoDetect != FALSE, scriptUrl.get())) {
      list = chosen->first;
      bypassList = chosen->second;
    }
  }
  std::vector<SystemProxy> proxies;
  if (!list.empty() && !winhttp::Bypasses(bypassList, target.host)) {
    proxies = winhttp::ProxiesFor(list, target.scheme);
  }
  if (proxies.empty()) proxies.push_back(SystemProxy{});  // direct
  return proxies;
}

}  // namespace qln
