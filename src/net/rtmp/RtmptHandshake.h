#pragma once
// The handshake of the HTTP tunnel: the simple one of the first RTMP servers, without digest.
//
//   C0 = 3, C1 = 1536 bytes of value 1 (no time, no version, no digest)
//   C2 = the server's S1, sent back as it came; S2 is not checked
#include "net/rtmp/RtmpSession.h"

namespace qln::rtmp {

class RtmptHandshake final : public IClientHandshake {
 public:
  static constexpr uint8_t kFillByte = 1;

  uint8_t type() const override { return OutboundHandshake::kTypePlain; }
  Bytes Start() override;
  Bytes Answer(std::span<const uint8_t> s1s2) override;
  std::shared_ptr<Rc4Cipher> cipherIn() const override { return nullptr; }
  std::shared_ptr<Rc4Cipher> cipherOut() const override { return nullptr; }
};

}  // namespace qln::rtmp
