#include "net/rtmp/NetworkThread.h"

#include "logger/QlnLogger.h"
#include "tools/ThreadName.h"

namespace qln::rtmp {
namespace {

Logger& Log() {
  static Logger log = QlnLogger::GetLogger("NetworkThread");
  return log;
}

}  // namespace

std::shared_ptr<NetworkThread> NetworkThread::Start(std::string name) {
  auto network = std::shared_ptr<NetworkThread>(new NetworkThread(std::move(name)));
  network->thread_ = std::thread([self = network] { self->Run(); });
  return network;
}

NetworkThread::NetworkThread(std::string name)
    : name_(std::move(name)), work_(asio::make_work_guard(io_)) {}

NetworkThread::~NetworkThread() {
  // Reached only once the thread no longer runs (it holds this object while it does), or on
  // the thread itself after a Stop there detached it.
  if (thread_.joinable()) thread_.detach();
}

void NetworkThread::Run() {
  SetCurrentThreadName(name_);
  for (;;) {
    try {
      io_.run();
      break;
    } catch (...) {
      // Handlers catch their own failures; one that did not must not end the thread.
      Log()->error("Failure on {}: {}", name_, QlnLogger::GetStrStackTrace(std::current_exception()));
    }
  }
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  finishedCv_.notify_all();
}

void NetworkThread::Stop(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  stopping_ = true;
  work_.reset();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Joining here would wait for ourselves; the thread keeps this object alive until it ends.
    thread_.detach();
    return;
  }
  if (!finishedCv_.wait_for(lock, bound, [this] { return finished_; })) {
    Log()->warn("{} still busy after {} ms; stopping it", name_, bound.count());
    io_.stop();
  }
  lock.unlock();
  thread_.join();
}

}  // namespace qln::rtmp
