#include "net/rtmp/NetworkThread.h"

#include "logger/QlnLogger.h"
#include "logger/ThreadName.h"
#include "tools/ThreadTools.h"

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
  // The thread holds this object while it runs: here it has left Run, unless its owner broke
  // the rule and was destroyed on it: the late joiner then waits for the thread's very end.
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    Log()->error("{} ended without being joined by its owner", name_);
    JoinLater(std::move(thread_));
    return;
  }
  thread_.join();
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
  work_.reset();
  // On the thread itself joining would wait for ourselves: the owner joins it later.
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  if (!finishedCv_.wait_for(lock, bound, [this] { return finished_; })) {
    Log()->warn("{} still busy after {} ms; stopping it", name_, bound.count());
    io_.stop();
  }
  std::thread thread = std::move(thread_);
  lock.unlock();
  thread.join();
}

}  // namespace qln::rtmp
