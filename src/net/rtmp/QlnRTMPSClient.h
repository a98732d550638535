#pragma once
// The "rtmps" transport: RTMP over TLS, directly or inside the proxy's tunnel (TLS then runs
// end to end with the media server). The server's certificate is checked against the
// platform's trust store and the media server's host name.
#include "net/rtmp/RTMPClient.h"

namespace qln::rtmp {

class QlnRTMPSClient : public RTMPClient {
 public:
  explicit QlnRTMPSClient(bool useProxy, Settings settings = {});

 protected:
  // A refused certificate or failed TLS handshake is logged as a warning and then reported
  // like any other connect failure.
  void connectFailed(std::exception_ptr failure) override;
};

}  // namespace qln::rtmp
