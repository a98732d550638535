#pragma once
// The "rtmpt" transport: RTMP tunnelled in HTTP requests, directly or through the proxy.
#include "net/rtmp/RTMPTClient.h"

namespace qln::rtmp {

class QlnRTMPTClient : public RTMPTClient {
 public:
  explicit QlnRTMPTClient(bool useProxy, Settings settings = {}) : RTMPTClient(useProxy, std::move(settings)) {
    setProtocol("rtmpt");
  }
};

}  // namespace qln::rtmp
