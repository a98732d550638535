#pragma once
// One RTMP session over a byte stream, client side: it drives the handshake, encrypts and
// decrypts an encrypted (type 6) session, cuts written messages into chunks and reassembles
// received ones, and reports everything to the client through IRtmpSessionHooks.
//
//   client                                server
//   C0+C1 (1537)  ----------------------->                 on Start
//                 <-----------------------  S0+S1+S2 (3073, bytes may arrive one at a time)
//   C2 (1536)     ----------------------->                 state Connected; type 6: ciphers on
//   hooks.connectionOpened                                 once C2 is written ("connect")
//   RTMP chunks   <======================>                 type 6: RC4 both ways, in write order
//
// The handshake must finish within the handshake time-out (7000 ms) or the session fails.
//
// Liveness, once connected: only a whole message counts as a sign of life. Every ping interval
// (10000 ms) in which no message arrived, the session pings the peer (user control 6 with the
// ping clock; a live peer answers with 7). When no message has arrived for the inactivity limit
// (60000 ms) the session fails: with ConnectionLost when no byte came either (a stopped server,
// a path that drops without a reset), with ProtocolError when bytes kept coming (a chunk stream
// that lost step but still parses swallows every later message, a close of the server's
// included, while its bytes would look like life).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>

#include "net/rtmp/OutboundHandshake.h"
#include "net/rtmpcore/ChunkCodec.h"
#include "net/rtmpcore/RtmpMessage.h"
#include "net/transport/ByteStream.h"

namespace qln::rtmp {

class RtmpSession;

// The client half of the handshake as the session drives it (OutboundHandshake in the
// program; tests may give their own).
class IClientHandshake {
 public:
  virtual ~IClientHandshake() = default;
  virtual uint8_t type() const = 0;  // 3 plain, 6 encrypted
  // C0 + C1.
  virtual Bytes Start() = 0;
  // C2 for the server's S1 + S2 (3072 bytes, S0 removed). Raises on a failed handshake.
  virtual Bytes Answer(std::span<const uint8_t> s1s2) = 0;
  // The ciphers of an encrypted session, set once Answer has run.
  virtual std::shared_ptr<Rc4Cipher> cipherIn() const = 0;
  virtual std::shared_ptr<Rc4Cipher> cipherOut() const = 0;
};

// OutboundHandshake of the given type (OutboundHandshake::kTypePlain or kTypeEncrypted).
std::unique_ptr<IClientHandshake> MakeOutboundHandshake(uint8_t type, RandomSource random = {});

// What the session tells its client (the RTMP client handler). Every call comes from the
// session's executor, one at a time; a hook that raises is logged and reported through
// handleException, never past the session.
class IRtmpSessionHooks {
 public:
  virtual ~IRtmpSessionHooks() = default;
  // The session exists (before any byte moves).
  virtual void setConnection(const std::shared_ptr<RtmpSession>& session) = 0;
  // C2 has been written: send "connect" now. Called once per session.
  virtual void connectionOpened(RtmpSession& session) = 0;
  // A whole message from the server, protocol control messages included (the session has
  // already applied their read side: chunk size, abort, window, acknowledgements).
  virtual void messageReceived(RtmpSession& session, const RtmpMessage& message) = 0;
  // A message given to Write has been written to the stream (handshake bytes are not reported).
  virtual void messageSent(RtmpSession& session, const RtmpMessage& message) = 0;
  // The session has closed: complete every call still waiting for an answer as not connected.
  // Called once, after which no other hook is called.
  virtual void connectionClosed(RtmpSession& session) = 0;
  // A failure of the session: a handshake that failed or timed out, a transport error, a hook
  // that raised. The session is closed by the caller of Close, by the stream's end, or, for a
  // handshake time-out, by the session itself.
  virtual void handleException(RtmpSession& session, std::exception_ptr cause) = 0;
};

// Raised (as handleException's cause) when the handshake does not finish in time.
class HandshakeTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised (as handleException's cause) when the peer has sent nothing for the inactivity limit,
// or has stopped taking our writes.
class ConnectionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised (as handleException's cause) when the peer's chunk stream cannot be followed.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RtmpSession : public std::enable_shared_from_this<RtmpSession> {
 public:
  enum class State {
    Connect,    // C0+C1 sent (or about to be), waiting for S0+S1+S2
    Handshake,  // S1+S2 received, C2 being made
    Connected,  // C2 written or queued; RTMP messages flow
    Closed,     // the stream is closed; writes are dropped
  };

  static constexpr std::chrono::milliseconds kHandshakeTimeout{7000};
  static constexpr std::chrono::milliseconds kPingInterval{10000};
  static constexpr std::chrono::milliseconds kMaxInactivity{60000};
  // Bytes of messages other than audio and video that may wait to be written. Media is paced by
  // its sender; calls are not, so a peer that stops reading would otherwise grow the queue for as
  // long as the session lasts. Far beyond what a live peer ever leaves unread.
  static constexpr size_t kMaxQueuedCallBytes = 4u << 20;

  struct Options {
    std::chrono::milliseconds handshakeTimeout = kHandshakeTimeout;
    // 0 switches the liveness check off.
    std::chrono::milliseconds pingInterval = kPingInterval;
    std::chrono::milliseconds maxInactivity = kMaxInactivity;
    size_t maxQueuedCallBytes = kMaxQueuedCallBytes;
  };

  // The hooks are held weakly: the client owns the session, not the other way round. The
  // session must not outlive the io_context of the stream's executor.
  static std::shared_ptr<RtmpSession> Create(std::shared_ptr<IByteStream> stream,
                                             std::unique_ptr<IClientHandshake> handshake,
                                             std::weak_ptr<IRtmpSessionHooks> hooks,
                                             Options options);
  static std::shared_ptr<RtmpSession> Create(std::shared_ptr<IByteStream> stream,
                                             std::unique_ptr<IClientHandshake> handshake,
                                             std::weak_ptr<IRtmpSessionHooks> hooks);
  ~RtmpSession();

  // The stream is open: calls setConnection, writes C0+C1, starts reading and arms the
  // handshake time-out. Call once.
  void Start();

  // Queues a message; any thread. Messages are chunked and (type 6) encrypted in the order of
  // the Write calls and reported through messageSent once written. Dropped once closed.
  void Write(RtmpMessage message);

  // Writes with the peer's chunk size from now on, after telling the peer with a Set Chunk
  // Size of our own; any thread. (A peer that follows the protocol reads our chunks with the
  // size we announced, so using a size unannounced breaks every longer message.)
  void SetWriteChunkSize(uint32_t size);
  uint32_t writeChunkSize() const;

  enum class CloseMode {
    Now,                // queued writes are dropped
    AfterQueuedWrites,  // queued writes go out first, for at most the given bound
  };

  // Closes the stream and reports connectionClosed; any thread, idempotent. AfterQueuedWrites
  // refuses new writes at once and closes when the queue has drained, or when `flushBound` has
  // passed, whichever comes first (a peer that stops reading must not hold the close forever).
  // Writes held back for an unfinished handshake cannot go out and are dropped.
  void Close(CloseMode mode = CloseMode::Now,
             std::chrono::milliseconds flushBound = std::chrono::milliseconds{0});

  // The clock of our liveness pings, whose answers carry it back: milliseconds of the steady
  // clock, cut to 32 bits (differences stay right across the wrap).
  static uint32_t PingClock();

  State state() const { return state_.load(); }
  bool isConnected() const { return state() == State::Connected; }
  uint8_t handshakeType() const { return handshakeType_; }
  uint64_t bytesRead() const { return bytesRead_.load(); }
  uint64_t bytesWritten() const { return bytesWritten_.load(); }
  // Number of this session in the process, for logs.
  uint64_t id() const { return id_; }
  asio::any_io_executor executor() const { return stream_->executor(); }

 private:
  struct Outgoing {
    Bytes bytes;
    std::optional<RtmpMessage> message;  // none: handshake bytes
    bool isC2 = false;
    bool isCall = false;  // counted in queuedCallBytes_
  };

  RtmpSession(std::shared_ptr<IByteStream> stream, std::unique_ptr<IClientHandshake> handshake,
              std::weak_ptr<IRtmpSessionHooks> hooks, Options options);

  void start_read();
  void handle_read(std::error_code ec, size_t n);
  void handle_handshake_bytes(std::span<const uint8_t> bytes);
  void answer_handshake();
  void handle_rtmp_bytes(std::span<uint8_t> bytes);

  // Under writeMutex_:
  void encode_locked(RtmpMessage message);
  void enqueue_locked(Outgoing outgoing);
  void start_write();
  void handle_write(std::error_code ec, size_t n);

  void handle_handshake_timeout(std::error_code ec);
  void start_liveness();
  void arm_liveness(std::chrono::steady_clock::duration wait);
  void handle_liveness(std::error_code ec);
  void fail_and_stop(std::exception_ptr cause);
  void close_when_flushed(std::chrono::milliseconds bound);
  void fail(std::exception_ptr cause);
  void stop();

  template <typename Fn>
  void call_hooks(const char* what, Fn&& fn);

  const uint64_t id_;
  std::shared_ptr<IByteStream> stream_;
  std::unique_ptr<IClientHandshake> handshake_;
  const uint8_t handshakeType_;
  std::weak_ptr<IRtmpSessionHooks> hooks_;
  Options options_;
  asio::steady_timer handshakeTimer_;
  asio::steady_timer flushTimer_;  // bound of a close after the queued writes
  asio::steady_timer livenessTimer_;

  std::atomic<State> state_{State::Connect};
  std::atomic<uint64_t> bytesRead_{0};
  std::atomic<uint64_t> bytesWritten_{0};

  // Executor side.
  bool started_ = false;
  bool stopped_ = false;
  bool opened_ = false;  // connectionOpened has been called
  bool flushing_ = false;  // closes once the write queue is empty
  std::vector<uint8_t> readBuffer_;
  Bytes handshakeBytes_;  // S0+S1+S2 as it arrives
  std::chrono::steady_clock::time_point lastMessage_;  // the last whole message received
  uint64_t bytesReadAtLastMessage_ = 0;
  uint64_t messagesReceived_ = 0;
  uint64_t messagesAtLastCheck_ = 0;  // of the liveness check
  ChunkDecoder decoder_;
  std::shared_ptr<Rc4Cipher> cipherIn_;

  // Write side: encoding, encryption and queueing happen under one lock so that the header
  // compression state and the keystream follow the order of the Write calls.
  mutable std::mutex writeMutex_;
  ChunkEncoder encoder_;
  std::shared_ptr<Rc4Cipher> cipherOut_;
  std::deque<Outgoing> queue_;
  std::vector<RtmpMessage> heldUntilC2_;  // written before the handshake allowed it
  size_t queuedCallBytes_ = 0;
  bool c2Queued_ = false;
  bool writing_ = false;
  bool closed_ = false;
  bool closing_ = false;  // a close after the queued writes is under way: no new writes
};

}  // namespace qln::rtmp
