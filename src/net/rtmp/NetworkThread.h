#pragma once
// The I/O thread of one RTMP client: an io_context run by one named thread.
//
// Lifetime: the client and every byte stream it hands to a session hold the NetworkThread, so
// the io_context outlives each socket that uses it. The client that started the thread joins it:
// a Stop on the thread itself (a listener that closes the connection from a network event) only
// lets the thread finish its queued work, and the client's next Stop from another thread (its
// destructor at the latest) joins it. A thread left running by its owner would go on writing to
// the loggers while the process ends.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace qln::rtmp {

class NetworkThread : public std::enable_shared_from_this<NetworkThread> {
 public:
  // Starts the thread, named `name` in the log.
  static std::shared_ptr<NetworkThread> Start(std::string name);
  ~NetworkThread();
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  asio::io_context& io() { return io_; }
  const std::string& name() const { return name_; }

  // Lets the thread end once the work still queued (closing sockets, their last handlers) is
  // done, waiting at most `bound` for it before the io_context is stopped; then joins. Called
  // on the thread itself, it only lets go, and a later call from another thread joins. Repeated
  // calls from other threads return at once once the thread has been joined.
  void Stop(std::chrono::milliseconds bound);

 private:
  explicit NetworkThread(std::string name);
  void Run();

  const std::string name_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable finishedCv_;
  bool finished_ = false;  // run() has returned
};

}  // namespace qln::rtmp
