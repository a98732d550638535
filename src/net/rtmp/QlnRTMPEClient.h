#pragma once
// The "rtmpe" transport: the plain transport's roads with the encrypted handshake (type 6),
// after which the session encrypts and decrypts every byte with RC4.
#include "net/rtmp/QlnRTMPClient.h"

namespace qln::rtmp {

class QlnRTMPEClient : public QlnRTMPClient {
 public:
  explicit QlnRTMPEClient(bool useProxy, Settings settings = {}) : QlnRTMPClient(useProxy, std::move(settings)) {
    setProtocol("rtmpe");
  }
  uint8_t handshakeType() const override { return OutboundHandshake::kTypeEncrypted; }
};

}  // namespace qln::rtmp
