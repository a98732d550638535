#pragma once
// Test doubles around RtmpSession: a stand-in handshake, a position-keyed cipher, hooks that
// record what the session reports, and an io_context on its own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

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
    return WaitFor([&] { return Count(name) > 0; });
  }
  int Count(const std::string& name) const {  // call under the lock or when quiet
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
