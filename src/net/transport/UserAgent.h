#pragma once
#include <string_view>

namespace qln::rtmp {

// The user agent of every request this client sends to an HTTP proxy (the "CONNECT" tunnel and
// the HTTP-tunnelled transport); some corporate proxies filter on it.
inline constexpr std::string_view UserAgent = "Mozilla/4.0 (compatible; MSIE 8.0; Win32; Quillon)";

}  // namespace qln::rtmp
