#pragma once
// The client side of one stream created on a connection ("createStream"), and the interfaces
// through which a client handler reports to its owner.
#include <cstdint>
#include <exception>
#include <memory>

#include "net/rtmpcore/ChunkCodec.h"
#include "net/rtmpcore/Command.h"
#include "net/rtmpcore/RtmpMessage.h"

namespace qln::rtmp {

// Receives connection failures: connect errors, transport errors, handshake failures.
class ClientExceptionHandler {
 public:
  virtual ~ClientExceptionHandler() = default;
  virtual void handleException(std::exception_ptr cause) = 0;
  // The session has closed, whoever closed it and why; every call still waiting for an answer
  // has been completed before. An owner that did not ask for the close learns of a dead
  // connection here (a server's orderly close raises no exception).
  virtual void connectionClosed() {}
};

// Receives the audio, video and data messages the server sends on a created stream.
class IEventDispatcher {
 public:
  virtual ~IEventDispatcher() = default;
  virtual void dispatchEvent(const RtmpMessage& event) = 0;
};

// Receives the "onStatus" calls of one stream (set by publish).
class INetStreamEventHandler {
 public:
  virtual ~INetStreamEventHandler() = default;
  virtual void onStreamEvent(const Command& event) = 0;
};

// The chunk streams of a message stream: each created stream gets five, starting at
// (id - 1) * 5 + 4, so stream 1 starts at 4. Commands of the stream ("publish") and its data
// go on the first, video on the next, audio on the one after.
struct StreamChannels {
  static constexpr uint32_t kFirst = 4;
  static constexpr uint32_t kPerStream = 5;
  // The largest stream id whose chunk streams all exist (audio, the last, at most 65599).
  static constexpr int32_t kMaxStreamId = (kMaxChunkStreamId - 2 - kFirst) / kPerStream + 1;
  static bool IsUsable(int32_t streamId) { return streamId >= 1 && streamId <= kMaxStreamId; }

  // The first chunk stream of a stream id (0 for ids below 1, which name no created stream).
  static uint32_t ForStreamId(int32_t streamId) {
    return streamId < 1 ? 0 : (static_cast<uint32_t>(streamId) - 1) * kPerStream + kFirst;
  }

  explicit StreamChannels(int32_t streamId)
      : data(ForStreamId(streamId)), video(data + 1), audio(data + 2) {}
  uint32_t data;
  uint32_t video;
  uint32_t audio;
};

// One created stream: it passes what the server sends on it to the owner's dispatcher.
class NetStream {
 public:
  NetStream(std::weak_ptr<IEventDispatcher> dispatcher, int32_t streamId)
      : dispatcher_(std::move(dispatcher)), streamId_(streamId) {}
  int32_t streamId() const { return streamId_; }
  void dispatchEvent(const RtmpMessage& event);

 private:
  std::weak_ptr<IEventDispatcher> dispatcher_;
  int32_t streamId_;
};

// What the client handler keeps about one created stream.
struct NetStreamPrivateData {
  NetStreamPrivateData(std::shared_ptr<NetStream> stream, int32_t streamId)
      : stream(std::move(stream)), channels(streamId) {}
  std::shared_ptr<INetStreamEventHandler> handler;  // set by publish; may stay empty
  std::shared_ptr<NetStream> stream;
  StreamChannels channels;
};

}  // namespace qln::rtmp
