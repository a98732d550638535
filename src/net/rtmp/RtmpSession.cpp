/*
 * Runs one RTMP session over a byte stream: the handshake, then incoming bytes decoded into
 * messages for the hooks, and outgoing messages encoded, enciphered and queued. Start and Close
 * post their work to the stream's executor, where the reads, writes, timers and hook calls follow
 * one another. Write may come from another thread, so the queue, the encoder and the closing flags
 * are shared under writeMutex_. Messages written before C2 is queued are held back and follow it
 * in order. The ways a session ends meet in stop, which closes the stream and reports
 * connectionClosed.
 */
#include "net/rtmp/RtmpSession.h"

#include <algorithm>

#include <asio/post.hpp>

#include "logger/QlnLogger.h"

namespace qln::rtmp {
namespace {

constexpr size_t kReadBufferSize = 64 * 1024;
constexpr size_t kServerHandshakeSize = 1 + OutboundHandshake::kServerReplySize;  // S0+S1+S2

Logger& Log() {
  static Logger log = QlnLogger::GetLogger("RtmpSession");
  return log;
}

// Atomic because clients with network threads of their own may create sessions at the same moment.
std::atomic<uint64_t> nextSessionId{1};

// These codes mean that the peer closed or that our own side cancelled or closed the stream. The
// session then stops without a handleException; other codes are reported first.
bool IsOrderlyEnd(std::error_code ec) {
  return ec == asio::error::eof || ec == asio::error::operation_aborted ||
         ec == asio::error::bad_descriptor;
}

// The stream's own account of a failure when it has one, else its error code.
std::exception_ptr StreamFailure(const IByteStream& stream, std::error_code ec) {
  if (auto cause = stream.failureCause()) return cause;
  return std::make_exception_ptr(std::system_error(ec));
}

}  // namespace

std::shared_ptr<RtmpSession> RtmpSession::Create(std::shared_ptr<IByteStream> stream,
                                                 std::unique_ptr<IClientHandshake> handshake,
                                                 std::weak_ptr<IRtmpSessionHooks> hooks,
                                                 Options options) {
  // The session needs a shared_ptr owner, since its handlers keep it alive through
  // shared_from_this. Construction starts no traffic; that waits for Start.
  return std::shared_ptr<RtmpSession>(
      new RtmpSession(std::move(stream), std::move(handshake), std::move(hooks), options));
}

std::shared_ptr<RtmpSession> RtmpSession::Create(std::shared_ptr<IByteStream> stream,
                                                 std::unique_ptr<IClientHandshake> handshake,
                                                 std::weak_ptr<IRtmpSessionHooks> hooks) {
  return Create(std::move(stream), std::move(handshake), std::move(hooks), Options{});
}

// The handshake type and the timers are read through members, not through the parameters, which
// have been moved from by then. Members initialise in the order of their declaration, so stream_
// and handshake_ must stay declared ahead of those that use them. Neither pointer may be null.
RtmpSession::RtmpSession(std::shared_ptr<IByteStream> stream,
                         std::unique_ptr<IClientHandshake> handshake,
                         std::weak_ptr<IRtmpSessionHooks> hooks, Options options)
    : id_(nextSessionId++),
      stream_(std::move(stream)),
      handshake_(std::move(handshake)),
      handshakeType_(handshake_->type()),
      hooks_(std::move(hooks)),
      options_(options),
      handshakeTimer_(stream_->executor()),
      flushTimer_(stream_->executor()),
      livenessTimer_(stream_->executor()),
      readBuffer_(kReadBufferSize) {
  Log()->debug("Session created: {} handshake type {}", id_, handshakeType_);
}

RtmpSession::~RtmpSession() = default;

// Holds the hooks only for the length of the call and does nothing once their owner is gone. What
// a hook throws is handed to handleException, and what that throws is only logged, so a failing
// listener does not unwind into the read or write handler that called it.
template <typename Fn>
void RtmpSession::call_hooks(const char* what, Fn&& fn) {
  auto hooks = hooks_.lock();
  if (!hooks) return;
  try {
    fn(*hooks);
  } catch (...) {
    const auto cause = std::current_exception();
    Log()->error("{} failed: {}", what, QlnLogger::GetStrStackTrace(cause));
    try {
      hooks->handleException(*this, cause);
    } catch (...) {
      Log()->error("handleException failed: {}",
                   QlnLogger::GetStrStackTrace(std::current_exception()));
    }
  }
}

void RtmpSession::Start() {
  // Posted, so a Close that ran first wins and the session never starts; a second Start finds
  // started_ set and does nothing.
  asio::post(stream_->executor(), [self = shared_from_this()] {
    if (self->started_ || self->stopped_) return;
    self->started_ = true;
    self->call_hooks("setConnection", [&](IRtmpSessionHooks& h) { h.setConnection(self); });
    Log()->debug("Session opened");
    Log()->debug("Handshake - client phase 1");
    self->handshakeTimer_.expires_after(self->options_.handshakeTimeout);
    self->handshakeTimer_.async_wait(
        [self](std::error_code ec) { self->handle_handshake_timeout(ec); });
    Bytes c0c1;
    try {
      c0c1 = self->handshake_->Start();
    } catch (...) {
      self->fail(std::current_exception());
      self->stop();
      return;
    }
    {
      std::lock_guard lock(self->writeMutex_);
      // Goes straight to the queue, because Write would hold it until C2, which cannot come before
      // the server's reply. It carries no message, so no messageSent follows.
      self->enqueue_locked({std::move(c0c1), std::nullopt, false});
    }
    self->start_read();
  });
}

// --- reading ---

void RtmpSession::start_read() {
  // One read at a time: the next starts only after these bytes are handled, so readBuffer_ can be
  // reused. The captured pointer keeps the buffer alive while the read is pending.
  stream_->AsyncReadSome(readBuffer_, [self = shared_from_this()](std::error_code ec, size_t n) {
    self->handle_read(ec, n);
  });
}

void RtmpSession::handle_read(std::error_code ec, size_t n) {
  if (stopped_) return;
  if (ec) {
    if (!IsOrderlyEnd(ec)) fail(StreamFailure(*stream_, ec));
    stop();
    return;
  }
  bytesRead_ += n;
  const std::span<uint8_t> bytes(readBuffer_.data(), n);
  switch (state_.load()) {
    case State::Connect: handle_handshake_bytes(bytes); break;
    case State::Connected: handle_rtmp_bytes(bytes); break;
    case State::Handshake:  // the handshake failed; the time-out ends the session
    case State::Closed: break;
  }
  if (!stopped_) start_read();
}

void RtmpSession::handle_handshake_bytes(std::span<const uint8_t> bytes) {
  // Takes no more than the handshake still lacks. With the standard sizes, 1 + 1536 + 1536 = 3073
  // bytes, a read of 3000 and then one of 1000 gives take = 73, and the other 927 bytes are RTMP
  // traffic.
  const size_t take = std::min(bytes.size(), kServerHandshakeSize - handshakeBytes_.size());
  handshakeBytes_.insert(handshakeBytes_.end(), bytes.begin(), bytes.begin() + take);
  if (handshakeBytes_.size() < kServerHandshakeSize) {
    Log()->trace("Handshake init too small, buffering. remaining: {}", handshakeBytes_.size());
    return;
  }
  // Set before the answer is tried: if it fails, the state stays here, later bytes are discarded,
  // and the time-out knows that the failure was already reported.
  state_ = State::Handshake;
  answer_handshake();
  // Whatever followed S2 in the same read is already RTMP traffic.
  if (state_ == State::Connected && take < bytes.size()) {
    // Copied because the deciphering works in place and this span is read-only.
    Bytes rest(bytes.begin() + take, bytes.end());
    handle_rtmp_bytes(rest);
  }
}

void RtmpSession::answer_handshake() {
  // Skips the one byte of S0; the handshake object gets S1 and S2 only.
  const std::span<const uint8_t> s1s2 = std::span<const uint8_t>(handshakeBytes_).subspan(1);
  Log()->debug("Handshake - client phase 2 - size: {}", s1s2.size());
  Bytes c2;
  std::shared_ptr<Rc4Cipher> in;
  std::shared_ptr<Rc4Cipher> out;
  try {
    c2 = handshake_->Answer(s1s2);
    if (handshakeType_ == OutboundHandshake::kTypeEncrypted) {
      in = handshake_->cipherIn();
      out = handshake_->cipherOut();
      if (!in || !out) throw HandshakeError("encrypted handshake gave no ciphers");
    }
  } catch (...) {
    fail(std::current_exception());
    return;
  }
  handshakeBytes_ = {};
  // The decoder's count of received bytes starts with the handshake included, although it never
  // sees those bytes.
  decoder_.setBytesReceived(kServerHandshakeSize);
  cipherIn_ = in;
  {
    std::lock_guard lock(writeMutex_);
    // C2 is queued directly and so goes out unenciphered even in an encrypted session; only
    // encode_locked applies the cipher. The lock is held until the held messages are queued too,
    // so a Write on another thread cannot slip in between C2 and them.
    enqueue_locked({std::move(c2), std::nullopt, true});
    if (out) {
      Log()->debug("Adding ciphers to the session");
      cipherOut_ = out;
    }
    c2Queued_ = true;
    state_ = State::Connected;
    for (auto& m : heldUntilC2_) encode_locked(std::move(m));
    heldUntilC2_.clear();
  }
  handshakeTimer_.cancel();
  start_liveness();
}

void RtmpSession::handle_rtmp_bytes(std::span<uint8_t> bytes) {
  // RC4 depends on the position in the stream, so each byte must pass through here exactly once
  // and in order, before the decoder sees it.
  if (cipherIn_) cipherIn_->Process(bytes.data(), bytes.size());
  for (const auto& message : decoder_.Feed(bytes)) {
    if (stopped_) return;
    ++messagesReceived_;
    // Only whole messages count as a sign of life. The byte mark lets handle_liveness tell a
    // silent server from one whose bytes never complete a message.
    lastMessage_ = std::chrono::steady_clock::now();
    bytesReadAtLastMessage_ = bytesRead_;
    Log()->trace("messageReceived: {}", message.Describe());
    call_hooks("messageReceived",
               [&](IRtmpSessionHooks& h) { h.messageReceived(*this, message); });
  }
  if (const auto& fault = decoder_.fault()) {
    // Running on would misread every later byte: a close of ours ignored, calls made up.
    fail_and_stop(std::make_exception_ptr(
        ProtocolError("The server's RTMP stream cannot be read: " + *fault)));
    return;
  }
  if (auto sequence = decoder_.TakeAcknowledgement()) {
    Log()->debug("Acknowledging {} bytes (window {})", *sequence, decoder_.windowAckSize());
    Write(MakeAcknowledgement(*sequence));
  }
}

// --- writing ---

void RtmpSession::Write(RtmpMessage message) {
  // The lock spans the checks and the encoding, so messages enter the queue in the order in which
  // they were encoded.
  std::lock_guard lock(writeMutex_);
  if (closed_ || closing_) {
    Log()->debug("Session closed, dropping {}", message.Describe());
    return;
  }
  if (!c2Queued_) {
    heldUntilC2_.push_back(std::move(message));
    return;
  }
  encode_locked(std::move(message));
}

// The caller holds writeMutex_. Encoding, enciphering and queueing must share one order, since
// chunk headers may refer to earlier ones and the RC4 key stream moves on with each byte. Audio
// and video are outside the limit. With a limit of 1000 and 900 bytes queued, a payload of 100
// still passes and one of 101 ends the session.
void RtmpSession::encode_locked(RtmpMessage message) {
  const bool isCall = !message.is(MessageType::Video) && !message.is(MessageType::Audio);
  if (isCall && queuedCallBytes_ + message.payload.size() > options_.maxQueuedCallBytes) {
    // The peer has not taken our writes for a long time: it is gone, or as good as gone.
    Log()->error("Write queue of session {} over {} bytes, dropping {}: the peer is not reading",
                 id_, options_.maxQueuedCallBytes, message.Describe());
    closing_ = true;
    // Posted because stop takes writeMutex_, which is held here, and because hooks must run on the
    // executor. Setting closing_ first makes later calls of Write drop their messages meanwhile.
    asio::post(stream_->executor(), [self = shared_from_this()] {
      self->fail_and_stop(std::make_exception_ptr(
          ConnectionLost("The server has stopped reading what we send")));
    });
    return;
  }
  Bytes bytes;
  try {
    encoder_.Encode(message, bytes);
  } catch (const std::exception& e) {
    Log()->error("Cannot write {}: {}", message.Describe(), e.what());
    return;
  }
  // A Set Chunk Size of ours governs every chunk we write after it.
  if (message.is(MessageType::SetChunkSize) && message.payload.size() >= 4) {
    // Changed only after the message itself was encoded, so that one still goes out in chunks of
    // the old size.
    encoder_.setChunkSize(ParseU32Payload(message));
  }
  if (cipherOut_) cipherOut_->Process(bytes.data(), bytes.size());
  if (isCall) queuedCallBytes_ += bytes.size();
  enqueue_locked({std::move(bytes), std::move(message), false, isCall});
}

void RtmpSession::enqueue_locked(Outgoing outgoing) {
  if (closed_) return;
  queue_.push_back(std::move(outgoing));
  // writing_ marks a running chain of writes. Three messages queued while idle post one
  // start_write; handle_write then carries the chain on, so two writes never overlap on the
  // stream.
  if (!writing_) {
    writing_ = true;
    asio::post(stream_->executor(), [self = shared_from_this()] { self->start_write(); });
  }
}

void RtmpSession::SetWriteChunkSize(uint32_t size) {
  if (size < 1 || size > kMaxChunkSize) {
    Log()->warn("Ignoring invalid chunk size {}", size);
    return;
  }
  // The encoder changes when this message is encoded, not here. Before C2 is queued the message is
  // held, and writeChunkSize still gives the old value.
  Write(MakeSetChunkSize(size));
}

uint32_t RtmpSession::writeChunkSize() const {
  std::lock_guard lock(writeMutex_);
  return encoder_.chunkSize();
}

void RtmpSession::start_write() {
  if (stopped_) return;
  const Bytes* bytes = nullptr;
  {
    std::lock_guard lock(writeMutex_);
    if (queue_.empty()) {
      writing_ = false;
      if (!flushing_) return;
    } else {
      // Elements of a deque stay in place while others are added behind them.
      bytes = &queue_.front().bytes;
    }
  }
  // Reached only when a flushing close finds the queue empty. The stop waits until the lock is
  // released, because it takes the same one.
  if (!bytes) {
    Log()->debug("Queued writes done, closing session {}", id_);
    stop();
    return;
  }
  stream_->AsyncWriteAll(*bytes, [self = shared_from_this()](std::error_code ec, size_t n) {
    self->handle_write(ec, n);
  });
}

void RtmpSession::handle_write(std::error_code ec, size_t n) {
  if (stopped_) return;
  if (ec) {
    if (!IsOrderlyEnd(ec)) fail(StreamFailure(*stream_, ec));
    stop();
    return;
  }
  bytesWritten_ += n;
  Outgoing done;
  {
    std::lock_guard lock(writeMutex_);
    // The element leaves the queue only now, as the stream was reading from its bytes until the
    // write ended. It is moved out so that the hooks below run without the lock and may call Write
    // themselves.
    done = std::move(queue_.front());
    queue_.pop_front();
    // The minimum keeps the unsigned count from wrapping below zero.
    if (done.isCall) queuedCallBytes_ -= std::min(queuedCallBytes_, done.bytes.size());
  }
  if (done.message) {
    Log()->trace("messageSent: {}", done.message->Describe());
    call_hooks("messageSent", [&](IRtmpSessionHooks& h) { h.messageSent(*this, *done.message); });
  }
  // A session already closing sends no "connect" of its own.
  if (done.isC2 && !opened_ && !stopped_ && !flushing_) {
    opened_ = true;
    call_hooks("connectionOpened", [&](IRtmpSessionHooks& h) { h.connectionOpened(*this); });
  }
  start_write();
}

// --- ending ---

void RtmpSession::handle_handshake_timeout(std::error_code ec) {
  // A cancelled timer arrives with an error code. The state is checked as well, because a timer
  // that expired just before the cancel still arrives without one.
  if (ec || stopped_ || state_ == State::Connected) return;
  Log()->warn("Handshake not finished after {} ms", options_.handshakeTimeout.count());
  // A handshake that failed has been reported already; the time-out only ends the session, or
  // the client would hear of one failure twice.
  if (state_ != State::Handshake) {
    fail(std::make_exception_ptr(HandshakeTimeout("RTMP handshake timed out")));
  }
  stop();
}

uint32_t RtmpSession::PingClock() {
  // Cut to 32 bits, so the value wraps to 0 after 4294967296 ms, about 49.7 days.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void RtmpSession::start_liveness() {
  // An interval of zero or less turns off the inactivity limit as well as the pings, since both
  // are checked by the same timer.
  if (options_.pingInterval.count() <= 0) return;
  lastMessage_ = std::chrono::steady_clock::now();
  bytesReadAtLastMessage_ = bytesRead_;
  messagesAtLastCheck_ = messagesReceived_;
  arm_liveness(options_.pingInterval);
}

void RtmpSession::arm_liveness(std::chrono::steady_clock::duration wait) {
  livenessTimer_.expires_after(wait);
  livenessTimer_.async_wait([self = shared_from_this()](std::error_code ec) {
    self->handle_liveness(ec);
  });
}

// For example, with a ping interval of 5 s, a limit of 12 s and a server silent since 0 s: the
// check at 5 s pings and waits min(5, 7) = 5 s, the one at 10 s pings and waits min(5, 2) = 2 s,
// and the one at 12 s ends the session. The wait stays above zero because idle is below the limit
// by then.
void RtmpSession::handle_liveness(std::error_code ec) {
  if (ec || stopped_) return;
  const auto idle = std::chrono::steady_clock::now() - lastMessage_;
  const auto idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(idle).count();
  if (idle >= options_.maxInactivity) {
    const uint64_t bytesSince = bytesRead_ - bytesReadAtLastMessage_;
    if (bytesSince > 0) {
      Log()->warn("{} bytes but no whole message received for {} ms, session {} is lost",
                  bytesSince, idleMs, id_);
      fail_and_stop(std::make_exception_ptr(ProtocolError(
          "The server's RTMP stream cannot be read: " + std::to_string(bytesSince) +
          " bytes without a whole message for " + std::to_string(idleMs) + " ms")));
    } else {
      Log()->warn("Nothing received for {} ms, session {} is lost", idleMs, id_);
      fail_and_stop(std::make_exception_ptr(ConnectionLost(
          "Nothing received from the server for " + std::to_string(idleMs) + " ms")));
    }
    return;
  }
  if (messagesReceived_ == messagesAtLastCheck_) {
    Log()->debug("No message received for {} ms, pinging", idleMs);
    Write(MakePingRequest(PingClock()));
  }
  messagesAtLastCheck_ = messagesReceived_;
  // The next check comes at the ping interval, or sooner when the inactivity limit ends first.
  arm_liveness(std::min<std::chrono::steady_clock::duration>(options_.pingInterval,
                                                             options_.maxInactivity - idle));
}

void RtmpSession::fail_and_stop(std::exception_ptr cause) {
  // An earlier end may have overtaken a posted call; without this check a closed session would
  // still report a failure.
  if (stopped_) return;
  fail(cause);
  stop();
}

// Only reports; the session runs on until the caller stops it. Callers report first, so that
// handleException reaches the hooks before connectionClosed.
void RtmpSession::fail(std::exception_ptr cause) {
  Log()->warn("Exception caught {}", QlnLogger::GetStrStackTrace(cause));
  call_hooks("handleException", [&](IRtmpSessionHooks& h) { h.handleException(*this, cause); });
}

// Returns before the session is closed, in both modes. Now leaves queued writes unsent, and also
// cuts short a flush already under way.
void RtmpSession::Close(CloseMode mode, std::chrono::milliseconds flushBound) {
  if (mode == CloseMode::Now) {
    asio::post(stream_->executor(), [self = shared_from_this()] { self->stop(); });
    return;
  }
  {
    // Refused from here on, on every thread, so nothing joins the queue behind the close.
    std::lock_guard lock(writeMutex_);
    closing_ = true;
  }
  asio::post(stream_->executor(),
             [self = shared_from_this(), flushBound] { self->close_when_flushed(flushBound); });
}

void RtmpSession::close_when_flushed(std::chrono::milliseconds bound) {
  // A repeated flushing close is ignored, so the first bound stands.
  if (stopped_ || flushing_) return;
  bool idle = false;
  {
    std::lock_guard lock(writeMutex_);
    // Before C2 is queued the held messages cannot be sent: nothing worth waiting for.
    idle = !c2Queued_ || (queue_.empty() && !writing_);
  }
  if (idle) {
    stop();
    return;
  }
  // From here start_write ends the session as soon as it finds the queue empty; the timer below
  // covers a peer that does not take the writes in time.
  flushing_ = true;
  handshakeTimer_.cancel();
  flushTimer_.expires_after(bound);
  flushTimer_.async_wait([self = shared_from_this(), bound](std::error_code ec) {
    if (ec || self->stopped_) return;
    Log()->warn("Queued writes not done after {} ms, closing session {}", bound.count(),
                self->id_);
    self->stop();
  });
}

// Runs on the executor and without writeMutex_ held. stopped_ is set first, so handlers that
// arrive after the cancels and the stream's close return at once, and connectionClosed is reported
// a single time.
void RtmpSession::stop() {
  if (stopped_) return;
  stopped_ = true;
  state_ = State::Closed;
  {
    std::lock_guard lock(writeMutex_);
    closed_ = true;  // the queue stays: an unfinished write may still point into it
    heldUntilC2_.clear();
  }
  handshakeTimer_.cancel();
  flushTimer_.cancel();
  livenessTimer_.cancel();
  stream_->Close();
  Log()->debug("Session closed: {} (read {} written {})", id_, bytesRead_.load(),
               bytesWritten_.load());
  // Comes last, when writes are already refused and the stream is closed, so a listener that calls
  // Write from here only has its message dropped.
  call_hooks("connectionClosed", [&](IRtmpSessionHooks& h) { h.connectionClosed(*this); });
}

}  // namespace qln::rtmp
