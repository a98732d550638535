#pragma once
// The RTMP chunk stream: messages cut into chunks of at most the sender's chunk size, each
// chunk with a basic header and a message header whose size depends on its format.
//
//   basic header   fmt:2 csid:6                       csid 2..63
//                  fmt:2 0:6   (csid-64):8            csid 64..319
//                  fmt:2 1:6   (csid-64):16 LE        csid 64..65599
//   message header fmt 0 (11 bytes): timestamp:24, length:24, type:8, stream id:32 LE
//                  fmt 1 (7 bytes):  timestamp delta:24, length:24, type:8
//                  fmt 2 (3 bytes):  timestamp delta:24
//                  fmt 3 (none):     all as the previous chunk of the chunk stream
//   extended timestamp (4 bytes) when the 24-bit field is 0xFFFFFF; a fmt 3 chunk repeats it
//   when the last fmt 0/1/2 header of its chunk stream carried one.
//
// A fmt 3 chunk that starts a message adds the last delta (none after a fmt 0 header).
//
// Some servers leave the repeated extended timestamp out of fmt 3 chunks. The decoder takes the
// four bytes as the repeat only when they hold the value in effect, as tolerant readers do; so
// both forms read. A stream it still cannot follow (a fmt 3 chunk on a chunk stream that never
// had a header, a new header in the middle of a message, more partly received bytes than any
// peer needs) is a fault: the decoder stops, since every later byte would be misread.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/rtmpcore/RtmpMessage.h"

namespace qln::rtmp {

inline constexpr uint32_t kDefaultChunkSize = 128;
inline constexpr uint32_t kMaxChunkSize = 0x7FFFFFFF;  // the top bit of Set Chunk Size is 0
inline constexpr uint32_t kExtendedTimestamp = 0xFFFFFF;
inline constexpr uint32_t kMaxMessageLength = 0xFFFFFF;
inline constexpr uint32_t kMinChunkStreamId = 2;
inline constexpr uint32_t kMaxChunkStreamId = 65599;
// Bytes of messages still missing chunks, over all chunk streams: two messages of the largest
// size. Messages are sent whole, one after the other on each chunk stream; a peer that keeps
// more open at once is out of step, or hostile.
inline constexpr size_t kMaxPartialMessageBytes = 2 * size_t{kMaxMessageLength};

// Cuts messages into chunks, compressing headers against the last message of each chunk
// stream. Not thread-safe: the writer encodes in write order under its own lock.
class ChunkEncoder {
 public:
  void setChunkSize(uint32_t size);
  uint32_t chunkSize() const { return chunkSize_; }

  // Appends the chunks of one message. Raises std::invalid_argument for a chunk stream id
  // outside 2..65599 and std::length_error for a payload over 16 MiB - 1.
  void Encode(const RtmpMessage& message, Bytes& out);
  Bytes Encode(const RtmpMessage& message);

 private:
  struct StreamState {
    uint32_t timestamp = 0;
    uint32_t length = 0;
    uint32_t streamId = 0;
    uint8_t typeId = 0;
  };
  uint32_t chunkSize_ = kDefaultChunkSize;
  std::map<uint32_t, StreamState> streams_;
};

// Reassembles messages from received chunks, in any split of the byte stream. Applies the
// read side of the protocol control messages itself (Set Chunk Size, Abort, Window Ack Size)
// and still delivers them, so that the owner can answer them.
class ChunkDecoder {
 public:
  // Feeds received bytes; returns the messages completed by them, in order. Once the stream
  // has a fault, the messages completed before it are returned and later bytes are ignored.
  std::vector<RtmpMessage> Feed(std::span<const uint8_t> bytes);
  // Why the stream cannot be followed; nullopt while it can.
  const std::optional<std::string>& fault() const { return fault_; }

  uint32_t chunkSize() const { return chunkSize_; }
  // Bytes received so far (the count an acknowledgement reports). The owner may start it at the
  // handshake's size so that the count covers the whole connection.
  uint64_t bytesReceived() const { return bytesReceived_; }
  void setBytesReceived(uint64_t count) { bytesReceived_ = lastAcknowledged_ = count; }
  uint32_t windowAckSize() const { return windowAckSize_; }

  // The sequence number of an acknowledgement the peer is owed, once the bytes received since
  // the last one reach its window; taking it resets the count. nullopt when none is due.
  std::optional<uint32_t> TakeAcknowledgement();

 private:
  struct StreamState {
    bool hasHeader = false;
    bool extended = false;  // the last fmt 0/1/2 header carried an extended timestamp
    uint32_t extendedValue = 0;  // its value, which fmt 3 chunks may repeat
    uint32_t timestamp = 0;
    uint32_t delta = 0;
    uint32_t length = 0;
    uint32_t streamId = 0;
    uint8_t typeId = 0;
    bool inMessage = false;  // chunks of a message are still missing
    Bytes payload;
  };
  // Parses one whole chunk at buffer_[pos]; false (pos unchanged) when more bytes are needed.
  bool ParseChunk(size_t& pos, std::vector<RtmpMessage>& out);
  // The fault of a chunk whose header has been read, or nullopt.
  std::optional<std::string> CheckChunk(uint32_t csid, uint8_t format, bool startsMessage,
                                        const StreamState& state, uint32_t dataSize) const;
  void ApplyControl(const RtmpMessage& message);

  Bytes buffer_;
  uint32_t chunkSize_ = kDefaultChunkSize;
  uint32_t windowAckSize_ = 0;  // 0: the peer asked for no acknowledgements
  uint64_t bytesReceived_ = 0;
  uint64_t lastAcknowledged_ = 0;
  std::map<uint32_t, StreamState> streams_;
  size_t partialBytes_ = 0;  // payload bytes of the messages still missing chunks
  std::optional<std::string> fault_;
};

}  // namespace qln::rtmp
