#include "net/rtmp/RtmptHandshake.h"

namespace qln::rtmp {

Bytes RtmptHandshake::Start() {
  Bytes c0c1(1 + OutboundHandshake::kPacketSize, kFillByte);
  c0c1[0] = OutboundHandshake::kTypePlain;
  return c0c1;
}

Bytes RtmptHandshake::Answer(std::span<const uint8_t> s1s2) {
  if (s1s2.size() < OutboundHandshake::kPacketSize) throw HandshakeError("RTMPT handshake answer too short");
  const auto s1 = s1s2.first(OutboundHandshake::kPacketSize);
  return Bytes(s1.begin(), s1.end());
}

}  // namespace qln::rtmp
