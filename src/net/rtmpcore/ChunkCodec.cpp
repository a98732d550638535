#include "net/rtmpcore/ChunkCodec.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "logger/QlnLogger.h"

namespace qln::rtmp {
namespace {

Logger& Log() {
  static Logger log = QlnLogger::GetLogger("ChunkDecoder");
  return log;
}

void WriteBasicHeader(ByteWriter& w, uint8_t format, uint32_t csid) {
  const uint8_t top = static_cast<uint8_t>(format << 6);
  if (csid < 64) {
    w.u8(static_cast<uint8_t>(top | csid));
  } else if (csid < 320) {
    w.u8(top);
    w.u8(static_cast<uint8_t>(csid - 64));
  } else {
    w.u8(top | 1);
    w.u8(static_cast<uint8_t>((csid - 64) & 0xFF));
    w.u8(static_cast<uint8_t>((csid - 64) >> 8));
  }
}

// The 24-bit field, with the value itself following as an extended timestamp when it does
// not fit.
void WriteTimestampField(ByteWriter& w, uint32_t value) {
  w.u24(std::min(value, kExtendedTimestamp));
}

void WriteExtendedTimestamp(ByteWriter& w, uint32_t value) {
  if (value >= kExtendedTimestamp) w.u32(value);
}

// Whether the bytes start with the big-endian value as far as they go. A fmt 3 chunk repeats the
// extended timestamp in effect, or (from some servers) does not: bytes that already differ are
// the chunk's data, so a short last chunk of a message is read at once; fewer than four bytes
// that agree may still be the repeat, and reading it then waits for the rest.
bool MayStartWithRepeat(std::span<const uint8_t> bytes, uint32_t value) {
  const size_t n = std::min<size_t>(4, bytes.size());
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != static_cast<uint8_t>(value >> (24 - 8 * i))) return false;
  }
  return true;
}

}  // namespace

void ChunkEncoder::setChunkSize(uint32_t size) {
  if (size < 1 || size > kMaxChunkSize) throw std::invalid_argument("invalid chunk size");
  chunkSize_ = size;
}

void ChunkEncoder::Encode(const RtmpMessage& m, Bytes& out) {
  if (m.chunkStreamId < kMinChunkStreamId || m.chunkStreamId > kMaxChunkStreamId) {
    throw std::invalid_argument("chunk stream id out of range: " + std::to_string(m.chunkStreamId));
  }
  if (m.payload.size() > kMaxMessageLength) throw std::length_error("RTMP message too long");
  const auto length = static_cast<uint32_t>(m.payload.size());

  // Header compression: fmt 0 for a chunk stream's first message, another message stream or
  // a timestamp going back; fmt 1 when length or type change; else fmt 2. A new message never
  // uses fmt 3, whose implied delta peers read differently after a fmt 0 header.
  auto it = streams_.find(m.chunkStreamId);
  uint8_t format = 0;
  uint32_t field = m.timestamp;
  if (it != streams_.end() && it->second.streamId == m.streamId &&
      m.timestamp >= it->second.timestamp) {
    field = m.timestamp - it->second.timestamp;
    format = (it->second.length == length && it->second.typeId == m.typeId) ? 2 : 1;
  }
  streams_[m.chunkStreamId] = {m.timestamp, length, m.streamId, m.typeId};

  ByteWriter w(out);
  WriteBasicHeader(w, format, m.chunkStreamId);
  WriteTimestampField(w, field);
  if (format <= 1) {
    w.u24(length);
    w.u8(m.typeId);
  }
  if (format == 0) w.u32le(m.streamId);
  WriteExtendedTimestamp(w, field);

  size_t sent = 0;
  for (;;) {
    const size_t n = std::min<size_t>(chunkSize_, length - sent);
    w.bytes(std::span<const uint8_t>(m.payload).subspan(sent, n));
    sent += n;
    if (sent >= length) break;
    WriteBasicHeader(w, 3, m.chunkStreamId);
    WriteExtendedTimestamp(w, field);
  }
}

Bytes ChunkEncoder::Encode(const RtmpMessage& message) {
  Bytes out;
  Encode(message, out);
  return out;
}

std::vector<RtmpMessage> ChunkDecoder::Feed(std::span<const uint8_t> bytes) {
  bytesReceived_ += bytes.size();
  std::vector<RtmpMessage> out;
  if (fault_) return out;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  size_t pos = 0;
  while (ParseChunk(pos, out)) {
  }
  if (fault_) {
    buffer_ = {};
    return out;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
  return out;
}

bool ChunkDecoder::ParseChunk(size_t& pos, std::vector<RtmpMessage>& out) {
  const std::span<const uint8_t> available(buffer_.data() + pos, buffer_.size() - pos);
  if (available.empty() || fault_) return false;
  // Reading past the end raises DecodeError, which here only means "wait for more bytes":
  // nothing is committed until the whole chunk is there.
  ByteReader r(available);
  uint8_t format = 0;
  uint32_t csid = 0;
  StreamState* state = nullptr;
  StreamState header;  // the header fields after this chunk (payload left empty)
  bool startsMessage = false;
  uint32_t dataSize = 0;
  try {
    const uint8_t first = r.u8();
    format = first >> 6;
    csid = first & 0x3F;
    if (csid == 0) {
      csid = 64 + r.u8();
    } else if (csid == 1) {
      const uint32_t low = r.u8();
      csid = 64 + low + (uint32_t{r.u8()} << 8);
    }
    state = &streams_[csid];
    header.hasHeader = true;
    header.extended = state->extended;
    header.extendedValue = state->extendedValue;
    header.timestamp = state->timestamp;
    header.delta = state->delta;
    header.length = state->length;
    header.streamId = state->streamId;
    header.typeId = state->typeId;
    if (format < 3) {
      uint32_t field = r.u24();
      if (format <= 1) {
        header.length = r.u24();
        header.typeId = r.u8();
      }
      if (format == 0) header.streamId = r.u32le();
      header.extended = field == kExtendedTimestamp;
      if (header.extended) {
        field = r.u32();
        header.extendedValue = field;
      }
      if (format == 0) {
        header.timestamp = field;
        header.delta = 0;
      } else {
        header.delta = field;
        header.timestamp += field;
      }
      startsMessage = true;
    } else {
      if (header.extended && MayStartWithRepeat(r.rest(), header.extendedValue)) r.u32();
      startsMessage = !state->inMessage;
      if (startsMessage) header.timestamp += header.delta;
    }
    const size_t have = startsMessage ? 0 : state->payload.size();
    dataSize = static_cast<uint32_t>(std::min<size_t>(chunkSize_, header.length - have));
    if (auto fault = CheckChunk(csid, format, startsMessage, *state, dataSize)) {
      Log()->warn("chunk stream cannot be followed: {}", *fault);
      fault_ = std::move(fault);
      return false;
    }
    r.bytes(dataSize);
  } catch (const DecodeError&) {
    return false;
  }

  if (startsMessage) state->payload.clear();
  header.payload = std::move(state->payload);
  *state = std::move(header);
  const auto data = available.subspan(r.position() - dataSize, dataSize);
  state->payload.insert(state->payload.end(), data.begin(), data.end());
  partialBytes_ += data.size();
  pos += r.position();
  state->inMessage = state->payload.size() < state->length;
  if (state->inMessage) return true;

  partialBytes_ -= state->payload.size();
  RtmpMessage message;
  message.chunkStreamId = csid;
  message.timestamp = state->timestamp;
  message.typeId = state->typeId;
  message.streamId = state->streamId;
  message.payload = std::move(state->payload);
  state->payload = {};
  ApplyControl(message);
  out.push_back(std::move(message));
  return true;
}

std::optional<std::string> ChunkDecoder::CheckChunk(uint32_t csid, uint8_t format,
                                                    bool startsMessage, const StreamState& state,
                                                    uint32_t dataSize) const {
  if (format == 3 && !state.hasHeader) {
    return "chunk stream " + std::to_string(csid) + " continues without a header";
  }
  if (startsMessage && state.inMessage) {
    // Messages go whole on a chunk stream; giving one up takes an Abort message.
    return "chunk stream " + std::to_string(csid) + " starts a message after " +
           std::to_string(state.payload.size()) + " of " + std::to_string(state.length) +
           " bytes of the last one";
  }
  if (partialBytes_ + dataSize > kMaxPartialMessageBytes) {
    return "more than " + std::to_string(kMaxPartialMessageBytes) +
           " bytes of messages are partly received";
  }
  return std::nullopt;
}

void ChunkDecoder::ApplyControl(const RtmpMessage& message) {
  try {
    switch (message.type()) {
      case MessageType::SetChunkSize: {
        const uint32_t size = ParseU32Payload(message);
        if (size < 1 || size > kMaxChunkSize) {
          Log()->warn("ignoring invalid chunk size {}", size);
        } else {
          chunkSize_ = size;
        }
        break;
      }
      case MessageType::Abort: {
        auto it = streams_.find(ParseU32Payload(message));
        if (it != streams_.end() && it->second.inMessage) {
          partialBytes_ -= it->second.payload.size();
          it->second.payload = {};
          it->second.inMessage = false;
        }
        break;
      }
      case MessageType::WindowAckSize:
        windowAckSize_ = ParseU32Payload(message);
        break;
      default:
        break;
    }
  } catch (const DecodeError& e) {
    Log()->warn("dropping malformed {}: {}", message.Describe(), e.what());
  }
}

std::optional<uint32_t> ChunkDecoder::TakeAcknowledgement() {
  if (windowAckSize_ == 0 || bytesReceived_ - lastAcknowledged_ < windowAckSize_) {
    return std::nullopt;
  }
  lastAcknowledged_ = bytesReceived_;
  return static_cast<uint32_t>(bytesReceived_);
}

}  // namespace qln::rtmp
