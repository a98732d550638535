#pragma once
// The "rtmp" transport: plain RTMP over TCP, directly or through the proxy's tunnel.
#include "net/rtmp/RTMPClient.h"

namespace qln::rtmp {

class QlnRTMPClient : public RTMPClient {
 public:
  // useProxy: go through the proxy's tunnel when a proxy is active now ("proxyActive"); a proxy
  // that becomes active later is not used by this client.
  explicit QlnRTMPClient(bool useProxy, Settings settings = {});
};

}  // namespace qln::rtmp
