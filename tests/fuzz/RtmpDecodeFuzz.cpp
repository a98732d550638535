#include "RtmpDecodeFuzz.h"

#include <algorithm>
#include <span>

#include "net/rtmpcore/Amf0.h"
#include "net/rtmpcore/ChunkCodec.h"
#include "net/rtmpcore/Command.h"

namespace qln::rtmp::fuzz {
namespace {

void DecodeMessage(const RtmpMessage& m) {
  try {
    switch (m.type()) {
      case MessageType::CommandAmf0: DecodeCommand(m.payload).Describe(); break;
      case MessageType::DataAmf0: DecodeData(m.payload); break;
      case MessageType::UserControl: ParseUserControl(m); break;
      case MessageType::SetPeerBandwidth: ParseSetPeerBandwidth(m); break;
      case MessageType::WindowAckSize:
      case MessageType::Acknowledgement:
      case MessageType::SetChunkSize: ParseU32Payload(m); break;
      default: break;
    }
  } catch (const DecodeError&) {
  }
}

}  // namespace

void DecodeServerBytes(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  try {
    for (const auto& v : DecodeAmf0All(input)) v.ToString();
  } catch (const DecodeError&) {
  }
  if (input.empty()) return;
  const size_t piece = 1 + input[0] % 64;
  ChunkDecoder decoder;
  for (size_t i = 1; i < input.size(); i += piece) {
    const size_t n = std::min(piece, input.size() - i);
    for (const auto& m : decoder.Feed(input.subspan(i, n))) DecodeMessage(m);
    if (decoder.fault()) break;  // the session would end here
    decoder.TakeAcknowledgement();
  }
}

}  // namespace qln::rtmp::fuzz
