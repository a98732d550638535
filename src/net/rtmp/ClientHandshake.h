#pragma once
// The program's OutboundHandshake behind the session's handshake interface.
#include <memory>

#include "net/rtmp/OutboundHandshake.h"
#include "net/rtmp/RtmpSession.h"

namespace qln::rtmp {

class OutboundClientHandshake final : public IClientHandshake {
 public:
  explicit OutboundClientHandshake(uint8_t type, RandomSource random = {});
  uint8_t type() const override;
  Bytes Start() override;
  Bytes Answer(std::span<const uint8_t> s1s2) override;
  std::shared_ptr<Rc4Cipher> cipherIn() const override;
  std::shared_ptr<Rc4Cipher> cipherOut() const override;

  OutboundHandshake& handshake() { return handshake_; }

 private:
  OutboundHandshake handshake_;
};

}  // namespace qln::rtmp
