#pragma once
// The RTMP clients a connection can be built on, one per scheme (the program's are RTMPClient
// over the scheme's transport; tests put their own here). Each client owns its network thread
// and opens its byte stream itself when connect() is called.
#include <memory>

#include "net/rtmp/BaseRTMPClientHandler.h"

namespace qln::rtmp {

// useProxy: go through the HTTP proxy of the process properties when "proxyActive" is set at
// construction time.
struct ClientFactory {
  std::function<std::shared_ptr<BaseRTMPClientHandler>(bool useProxy)> plain;      // "rtmp"
  std::function<std::shared_ptr<BaseRTMPClientHandler>(bool useProxy)> tls;        // "rtmps"
  std::function<std::shared_ptr<BaseRTMPClientHandler>(bool useProxy)> encrypted;  // "rtmpe"
  std::function<std::shared_ptr<BaseRTMPClientHandler>(bool useProxy)> tunnelled;  // "rtmpt"
};

// The clients of this build.
ClientFactory DefaultClientFactory();

}  // namespace qln::rtmp
