#pragma once
// Test doubles around RtmpSession: a stand-in handshake, a position-keyed cipher, hooks that
// record what the session reports, a scripted server end of a socket pair, and an io_context on
// its own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

#include <deque>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "net/rtmp/RtmpSession.h"

namespace qln::rtmp::test {

// A keystream that a test can reproduce on the server side: byte i of the stream is XORed
// with (seed + i) mod 256.
class CountingCipher final : public Rc4Cipher {
 public:
  CountingCipher(uint8_t seed, uint64_t position) : seed_(seed), position_(position) {}
  void Process(uint8_t* data, size_t length) override {
    for (size_t i = 0; i < length; ++i) data[i] ^= static_cast<uint8_t>(seed_ + position_++);
  }

 private:
  uint8_t seed_;
  uint64_t position_;
};

inline constexpr uint8_t kInSeed = 0x11;
inline constexpr uint8_t kOutSeed = 0x77;

// A handshake that checks nothing: C1 is a pattern, C2 echoes S1. Servers that do not verify
// C2 (nginx) accept it. Type 6 gives CountingCiphers at position 1536.
class StandInHandshake final : public IClientHandshake {
 public:
  explicit StandInHandshake(uint8_t type = 3, bool fail = false) : type_(type), fail_(fail) {}
  uint8_t type() const override { return type_; }
  Bytes Start() override {
    Bytes c0c1(1 + 1536);
    c0c1[0] = type_;
    for (size_t i = 9; i < c0c1.size(); ++i) c0c1[i] = static_cast<uint8_t>(i * 7);
    return c0c1;
  }
  Bytes Answer(std::span<const uint8_t> s1s2) override {
    ++answers;
    received.assign(s1s2.begin(), s1s2.end());
    if (fail_) throw HandshakeError("Type 1 digest comparison failed");
    return Bytes(s1s2.begin(), s1s2.begin() + 1536);
  }
  std::shared_ptr<Rc4Cipher> cipherIn() const override {
    return std::make_shared<CountingCipher>(kInSeed, 1536);
  }
  std::shared_ptr<Rc4Cipher> cipherOut() const override {
    return std::make_shared<CountingCipher>(kOutSeed, 1536);
  }

  int answers = 0;
  Bytes received;

 private:
  uint8_t type_;
  bool fail_;
};

// Records every hook call; tests wait for events by predicate.
class RecordingHooks final : public IRtmpSessionHooks {
 public:
  void setConnection(const std::shared_ptr<RtmpSession>&) override { Add("setConnection"); }
  void connectionOpened(RtmpSession& session) override {
    Add("connectionOpened");
    if (onOpened) onOpened(session);
  }
  void messageReceived(RtmpSession& session, const RtmpMessage& message) override {
    {
      std::lock_guard lock(mutex_);
      received.push_back(message);
    }
    if (onMessage) onMessage(session, message);
    Add("messageReceived");  // last, so that waiters see what onMessage recorded
  }
  void messageSent(RtmpSession&, const RtmpMessage& message) override {
    {
      std::lock_guard lock(mutex_);
      sent.push_back(message);
    }
    Add("messageSent");
  }
  void connectionClosed(RtmpSession&) override { Add("connectionClosed"); }
  void handleException(RtmpSession&, std::exception_ptr cause) override {
    std::string text;
    try {
      std::rethrow_exception(cause);
    } catch (const std::exception& e) {
      text = e.what();
    }
    {
      std::lock_guard lock(mutex_);
      exceptions.push_back(text);
    }
    Add("handleException");
  }

  // Waits until pred (called under the lock) holds.
  bool WaitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, pred);
  }
  bool WaitForEvent(const std::string& name) {
    return WaitFor([&] { return CountLocked(name) > 0; });
  }
  int Count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return CountLocked(name);
  }
  int CountLocked(const std::string& name) const {  // inside a WaitFor predicate
    int n = 0;
    for (const auto& e : events) n += e == name;
    return n;
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events;
  }

  std::function<void(RtmpSession&)> onOpened;
  std::function<void(RtmpSession&, const RtmpMessage&)> onMessage;
  std::vector<std::string> events;
  std::vector<RtmpMessage> received;
  std::vector<RtmpMessage> sent;
  std::vector<std::string> exceptions;
  std::mutex mutex_;

 private:
  void Add(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      events.push_back(name);
    }
    changed_.notify_all();
  }
  std::condition_variable changed_;
};

using LocalSocket = asio::local::stream_protocol::socket;

// A byte pattern that differs from position to position.
inline Bytes Pattern(size_t n, uint8_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
  return out;
}

// The server's end of a socket pair, driven synchronously from the test thread.
class ServerEnd {
 public:
  explicit ServerEnd(LocalSocket socket) : socket_(std::move(socket)) {
    timeval timeout{10, 0};  // a session that stays silent fails the test, not the run
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  Bytes Read(size_t n) {
    Bytes out(n);
    asio::read(socket_, asio::buffer(out));
    return out;
  }
  // Reads until the client closes; the bytes read.
  Bytes ReadToEnd() {
    Bytes out;
    std::error_code ec;
    uint8_t buf[4096];
    for (;;) {
      const size_t n = socket_.read_some(asio::buffer(buf), ec);
      if (ec) return out;
      out.insert(out.end(), buf, buf + n);
    }
  }
  void Write(const Bytes& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // S0+S1+S2 as the stand-in handshake will see them.
  Bytes ServerHandshake() const {
    Bytes s = Pattern(1 + 3072, 5);
    s[0] = 3;
    return s;
  }
  // Reads C0+C1, answers, reads C2.
  void Handshake() {
    ASSERT_EQ(Read(1537).size(), 1537u);
    Write(ServerHandshake());
    c2 = Read(1536);
  }

  // Encrypts what SendMessage writes and decrypts what NextMessage reads (type 6).
  void Encrypt() {
    toClient_ = std::make_unique<CountingCipher>(kInSeed, 1536);
    fromClient_ = std::make_unique<CountingCipher>(kOutSeed, 1536);
  }

  Bytes EncodeMessages(std::initializer_list<RtmpMessage> messages) {
    Bytes out;
    for (const auto& m : messages) {
      encoder.Encode(m, out);
      if (m.is(MessageType::SetChunkSize)) encoder.setChunkSize(ParseU32Payload(m));
    }
    if (toClient_) toClient_->Process(out.data(), out.size());
    return out;
  }
  void SendMessages(std::initializer_list<RtmpMessage> messages) { Write(EncodeMessages(messages)); }

  RtmpMessage NextMessage() {
    while (pending_.empty()) {
      uint8_t buf[4096];
      const size_t n = socket_.read_some(asio::buffer(buf));
      raw.insert(raw.end(), buf, buf + n);
      if (fromClient_) fromClient_->Process(buf, n);
      for (auto& m : decoder.Feed(std::span<const uint8_t>(buf, n))) pending_.push_back(std::move(m));
    }
    RtmpMessage m = std::move(pending_.front());
    pending_.pop_front();
    return m;
  }

  LocalSocket& socket() { return socket_; }
  Bytes c2;
  Bytes raw;  // client bytes read by NextMessage, as on the wire
  ChunkEncoder encoder;
  ChunkDecoder decoder;

 private:
  LocalSocket socket_;
  std::unique_ptr<CountingCipher> toClient_;
  std::unique_ptr<CountingCipher> fromClient_;
  std::deque<RtmpMessage> pending_;
};


// An io_context run by one thread for the test's lifetime.
class IoThread {
 public:
  IoThread() : work_(asio::make_work_guard(io)), thread_([this] { io.run(); }) {}
  ~IoThread() {
    work_.reset();
    io.stop();
    thread_.join();
  }
  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace qln::rtmp::test
