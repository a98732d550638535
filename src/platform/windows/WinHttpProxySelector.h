#pragma once
// The system's proxy selection on Windows: WinHTTP's reading of the current user's Internet
// settings (the proxy list, the addresses that bypass it, automatic detection and a PAC
// script), as the browser and the system's own programs use them.
#include <string>
#include <string_view>
#include <vector>

#include "platform/ISystemProxy.h"

namespace qln {

class WinHttpProxySelector final : public ISystemProxySelector {
 public:
  std::vector<SystemProxy> Select(const std::string& url) override;
};

// The pure parts, apart so that they are tested on their own.
namespace winhttp {

// The proxies of a WinHTTP proxy list ("host:port", "http=host:port;https=host:port",
// "socks=host:port", entries separated by ";" or white space, "scheme://" before a host
// allowed) that serve the URL's scheme, in their order: the entries for that scheme, else
// those for every scheme. A SOCKS entry is a proxy we cannot speak through (type Other).
std::vector<SystemProxy> ProxiesFor(std::string_view list, std::string_view scheme);

// Whether the host bypasses the proxy by the list ("<local>" for names without a dot, "*"
// wildcards, ";" or white space between entries), letter case ignored.
bool Bypasses(std::string_view bypassList, std::string_view host);

// The scheme and the host of an absolute URL, lower-case; empty when there is none.
struct UrlParts {
  std::string scheme;
  std::string host;
};
UrlParts SchemeAndHost(std::string_view url);

}  // namespace winhttp
}  // namespace qln
