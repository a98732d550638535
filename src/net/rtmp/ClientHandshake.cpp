// The program's handshake behind the session's interface; kept apart so that code which
// brings its own handshake does not link this one.
#include "net/rtmp/OutboundHandshake.h"
#include "net/rtmp/RtmpSession.h"

namespace qln::rtmp {
namespace {

class OutboundClientHandshake final : public IClientHandshake {
 public:
  OutboundClientHandshake(uint8_t type, RandomSource random) : handshake_(std::move(random)) {
    handshake_.setHandshakeType(type);
  }
  uint8_t type() const override { return handshake_.getHandshakeType(); }
  Bytes Start() override { return handshake_.doHandshake(); }
  Bytes Answer(std::span<const uint8_t> s1s2) override {
    auto c2 = handshake_.doHandshake(s1s2);
    if (!c2) throw HandshakeError("server handshake too short");
    return std::move(*c2);
  }
  std::shared_ptr<Rc4Cipher> cipherIn() const override { return handshake_.getCipherIn(); }
  std::shared_ptr<Rc4Cipher> cipherOut() const override { return handshake_.getCipherOut(); }

 private:
  OutboundHandshake handshake_;
};

}  // namespace

std::unique_ptr<IClientHandshake> MakeOutboundHandshake(uint8_t type, RandomSource random) {
  return std::make_unique<OutboundClientHandshake>(type, std::move(random));
}

}  // namespace qln::rtmp
