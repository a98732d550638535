#pragma once
// Shared pieces of the connector tests: an I/O thread, a recorder of connect outcomes, and
// blocking helpers that move bytes over an open stream.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "net/transport/SocketConnector.h"

namespace qln::rtmp::testkit {

class IoThread {
 public:
  IoThread() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~IoThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context& io() { return io_; }
  // Returns once the handlers queued before the call have run. Twice round the queue: a strand
  // that was busy re-queues its remaining handlers behind the first marker.
  void Drain() {
    std::promise<void> drained;
    asio::post(io_, [&] { asio::post(io_, [&] { drained.set_value(); }); });
    drained.get_future().wait();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Starts a connect and keeps its one outcome.
struct ConnectOutcome {
  std::shared_ptr<SocketConnector> connector;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::promise<std::pair<std::exception_ptr, ConnectedStream>>> promise =
      std::make_shared<std::promise<std::pair<std::exception_ptr, ConnectedStream>>>();
  std::future<std::pair<std::exception_ptr, ConnectedStream>> future = promise->get_future();

  ConnectOutcome(asio::io_context& io, const std::string& host, int port, ConnectOptions options)
      : connector(SocketConnector::Create(io)) {
    connector->Start(host, port, std::move(options),
                     [calls = calls, promise = promise](std::exception_ptr failure, ConnectedStream stream) {
                       if (++*calls == 1) promise->set_value({failure, std::move(stream)});
                     });
  }

  // The outcome, waiting at most `timeout`; throws when none came.
  std::pair<std::exception_ptr, ConnectedStream> Get(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    if (future.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("no outcome");
    return future.get();
  }
};

// The failure's text, or "" for success.
inline std::string FailureText(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Writes then reads exactly `replySize` bytes over whichever stream is open (blocking; the
// stream's I/O thread is not involved in blocking operations).
inline std::string Exchange(ConnectedStream& stream, const std::string& out, size_t replySize) {
  std::string reply(replySize, '\0');
  if (stream.tls) {
    asio::write(*stream.tls, asio::buffer(out));
    asio::read(*stream.tls, asio::buffer(reply));
  } else {
    asio::write(*stream.socket, asio::buffer(out));
    asio::read(*stream.socket, asio::buffer(reply));
  }
  return reply;
}

}  // namespace qln::rtmp::testkit
