// Kept apart from the session so that code which brings its own handshake does not link this one.
#include "net/rtmp/ClientHandshake.h"

namespace qln::rtmp {

OutboundClientHandshake::OutboundClientHandshake(uint8_t type, RandomSource random)
    : handshake_(std::move(random)) {
  handshake_.setHandshakeType(type);
}

uint8_t OutboundClientHandshake::type() const { return handshake_.getHandshakeType(); }

Bytes OutboundClientHandshake::Start() { return handshake_.doHandshake(); }

Bytes OutboundClientHandshake::Answer(std::span<const uint8_t> s1s2) {
  auto c2 = handshake_.doHandshake(s1s2);
  if (!c2) throw HandshakeError("server handshake too short");
  return std::move(*c2);
}

std::shared_ptr<Rc4Cipher> OutboundClientHandshake::cipherIn() const {
  return handshake_.getCipherIn();
}

std::shared_ptr<Rc4Cipher> OutboundClientHandshake::cipherOut() const {
  return handshake_.getCipherOut();
}

std::unique_ptr<IClientHandshake> MakeOutboundHandshake(uint8_t type, RandomSource random) {
  return std::make_unique<OutboundClientHandshake>(type, std::move(random));
}

}  // namespace qln::rtmp
