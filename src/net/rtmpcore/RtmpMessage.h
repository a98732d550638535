#pragma once
// RTMP messages: type ids, the header fields a chunk stream carries, and the builders and
// parsers of the protocol control and user control messages.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/rtmpcore/ByteBuffer.h"

namespace qln::rtmp {

enum class MessageType : uint8_t {
  SetChunkSize = 1,      // u32: the sender's chunk size from now on
  Abort = 2,             // u32: chunk stream id whose partial message is dropped
  Acknowledgement = 3,   // u32: bytes received so far
  UserControl = 4,       // u16 event type, then event data
  WindowAckSize = 5,     // u32: bytes after which the receiver acknowledges
  SetPeerBandwidth = 6,  // u32 window size, u8 limit type
  Audio = 8,
  Video = 9,
  DataAmf3 = 15,
  SharedObjectAmf3 = 16,
  CommandAmf3 = 17,
  DataAmf0 = 18,          // notify: name, then values
  SharedObjectAmf0 = 19,
  CommandAmf0 = 20,       // invoke: name, transaction id, command object, arguments
  Aggregate = 22,
};

std::string MessageTypeName(uint8_t type);

// Chunk streams the client uses by convention.
constexpr uint32_t kControlChunkStream = 2;  // protocol and user control messages
constexpr uint32_t kCommandChunkStream = 3;  // commands on stream 0 ("connect", "createStream")

struct RtmpMessage {
  uint32_t chunkStreamId = kCommandChunkStream;
  uint32_t timestamp = 0;  // milliseconds, wraps at 32 bits
  uint8_t typeId = 0;
  uint32_t streamId = 0;   // message stream id (0: the connection itself)
  Bytes payload;

  MessageType type() const { return static_cast<MessageType>(typeId); }
  bool is(MessageType t) const { return typeId == static_cast<uint8_t>(t); }
  // "type 20 (command) csid 3 stream 0 ts 0 len 187", for logs.
  std::string Describe() const;
};

// Limit types of Set Peer Bandwidth.
enum class BandwidthLimit : uint8_t { Hard = 0, Soft = 1, Dynamic = 2 };

// User control event types ("ping" types).
enum class UserControlEvent : uint16_t {
  StreamBegin = 0,
  StreamEof = 1,
  StreamDry = 2,
  SetBufferLength = 3,  // stream id, milliseconds
  StreamIsRecorded = 4,
  PingRequest = 6,      // server time
  PingResponse = 7,     // client time
  SwfVerifyRequest = 26,
  SwfVerifyResponse = 27,
  BufferEmpty = 31,
  BufferReady = 32,
};

// Protocol control message builders (chunk stream 2, message stream 0, timestamp 0).
RtmpMessage MakeSetChunkSize(uint32_t size);
RtmpMessage MakeAbort(uint32_t chunkStreamId);
RtmpMessage MakeAcknowledgement(uint32_t bytesReceived);
RtmpMessage MakeWindowAckSize(uint32_t size);
RtmpMessage MakeSetPeerBandwidth(uint32_t size, BandwidthLimit limit);
// A user control message: event type, then the 32-bit values in order.
RtmpMessage MakeUserControl(UserControlEvent event, std::span<const uint32_t> values);
// A ping of the peer (event 6): it answers with event 7 carrying the same time.
RtmpMessage MakePingRequest(uint32_t time);
RtmpMessage MakePingResponse(uint32_t clientTime);
// Event 27 carrying the SWF verification bytes (42 of them).
RtmpMessage MakeSwfVerifyResponse(std::span<const uint8_t> data);

// The u32 of a Set Chunk Size, Abort, Acknowledgement or Window Ack Size message.
// Raises DecodeError when the payload is shorter than 4 bytes.
uint32_t ParseU32Payload(const RtmpMessage& message);

struct PeerBandwidth {
  uint32_t size = 0;
  uint8_t limitType = 0;
};
PeerBandwidth ParseSetPeerBandwidth(const RtmpMessage& message);

// A user control message: its event type and the 32-bit values that follow (as many as whole
// values fit; Set Buffer Length has two, most others one).
struct UserControl {
  uint16_t eventType = 0;
  std::vector<uint32_t> values;
  uint32_t value(size_t i) const { return i < values.size() ? values[i] : 0; }
};
UserControl ParseUserControl(const RtmpMessage& message);

}  // namespace qln::rtmp
