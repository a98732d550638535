#include "net/rtmpcore/RtmpMessage.h"

#include <fmt/format.h>

namespace qln::rtmp {
namespace {

RtmpMessage ControlMessage(MessageType type, Bytes payload) {
  RtmpMessage m;
  m.chunkStreamId = kControlChunkStream;
  m.typeId = static_cast<uint8_t>(type);
  m.payload = std::move(payload);
  return m;
}

RtmpMessage U32Message(MessageType type, uint32_t value) {
  ByteWriter w;
  w.u32(value);
  return ControlMessage(type, w.take());
}

}  // namespace

std::string MessageTypeName(uint8_t type) {
  switch (static_cast<MessageType>(type)) {
    case MessageType::SetChunkSize: return "chunk size";
    case MessageType::Abort: return "abort";
    case MessageType::Acknowledgement: return "acknowledgement";
    case MessageType::UserControl: return "user control";
    case MessageType::WindowAckSize: return "window ack size";
    case MessageType::SetPeerBandwidth: return "peer bandwidth";
    case MessageType::Audio: return "audio";
    case MessageType::Video: return "video";
    case MessageType::DataAmf3: return "data amf3";
    case MessageType::SharedObjectAmf3: return "shared object amf3";
    case MessageType::CommandAmf3: return "command amf3";
    case MessageType::DataAmf0: return "data";
    case MessageType::SharedObjectAmf0: return "shared object";
    case MessageType::CommandAmf0: return "command";
    case MessageType::Aggregate: return "aggregate";
  }
  return "unknown";
}

std::string RtmpMessage::Describe() const {
  return fmt::format("type {} ({}) csid {} stream {} ts {} len {}", typeId,
                     MessageTypeName(typeId), chunkStreamId, streamId, timestamp, payload.size());
}

RtmpMessage MakeSetChunkSize(uint32_t size) {
  return U32Message(MessageType::SetChunkSize, size);
}

RtmpMessage MakeAbort(uint32_t chunkStreamId) {
  return U32Message(MessageType::Abort, chunkStreamId);
}

RtmpMessage MakeAcknowledgement(uint32_t bytesReceived) {
  return U32Message(MessageType::Acknowledgement, bytesReceived);
}

RtmpMessage MakeWindowAckSize(uint32_t size) {
  return U32Message(MessageType::WindowAckSize, size);
}

RtmpMessage MakeSetPeerBandwidth(uint32_t size, BandwidthLimit limit) {
  ByteWriter w;
  w.u32(size);
  w.u8(static_cast<uint8_t>(limit));
  return ControlMessage(MessageType::SetPeerBandwidth, w.take());
}

RtmpMessage MakeUserControl(UserControlEvent event, std::span<const uint32_t> values) {
  ByteWriter w;
  w.u16(static_cast<uint16_t>(event));
  for (uint32_t v : values) w.u32(v);
  return ControlMessage(MessageType::UserControl, w.take());
}

RtmpMessage MakePingRequest(uint32_t time) {
  const uint32_t values[] = {time};
  return MakeUserControl(UserControlEvent::PingRequest, values);
}

RtmpMessage MakePingResponse(uint32_t clientTime) {
  const uint32_t values[] = {clientTime};
  return MakeUserControl(UserControlEvent::PingResponse, values);
}

RtmpMessage MakeSwfVerifyResponse(std::span<const uint8_t> data) {
  ByteWriter w;
  w.u16(static_cast<uint16_t>(UserControlEvent::SwfVerifyResponse));
  w.bytes(data);
  return ControlMessage(MessageType::UserControl, w.take());
}

uint32_t ParseU32Payload(const RtmpMessage& message) {
  ByteReader r(message.payload);
  return r.u32();
}

PeerBandwidth ParseSetPeerBandwidth(const RtmpMessage& message) {
  ByteReader r(message.payload);
  PeerBandwidth b;
  b.size = r.u32();
  b.limitType = r.empty() ? 0 : r.u8();
  return b;
}

UserControl ParseUserControl(const RtmpMessage& message) {
  ByteReader r(message.payload);
  UserControl u;
  u.eventType = r.u16();
  while (r.remaining() >= 4) u.values.push_back(r.u32());
  return u;
}

}  // namespace qln::rtmp
