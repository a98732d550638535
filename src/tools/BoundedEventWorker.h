#pragma once
// A worker thread with a first-in first-out list of its own: producers append and wake it
// without ever waiting for a delivery in progress; the worker hands the items over one by one,
// oldest first. When a backlog of `limit` items has built up it drops the whole list with a
// warning: replaying stale input late is worse than losing it. A handler that throws is logged
// and the next item follows, so one bad item never ends the worker.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "logger/QlnLogger.h"
#include "tools/ThreadTools.h"

namespace qln {

template <class Item>
class BoundedEventWorker : public std::enable_shared_from_this<BoundedEventWorker<Item>> {
 public:
  // The log lines of one worker; an empty text is not logged.
  struct Texts {
    std::string started;   // debug, when the thread starts
    std::string overflow;  // warning, when the backlog is dropped
    std::string stopping;  // debug, when Stop is asked
    std::string stopped;   // debug, when the thread ends
  };
  using Handler = std::function<void(Item&)>;

  BoundedEventWorker(std::string threadName, size_t limit, Logger log, Texts texts,
                     Handler handler)
      : threadName_(std::move(threadName)),
        limit_(limit),
        log_(std::move(log)),
        texts_(std::move(texts)),
        handler_(std::move(handler)) {}
  ~BoundedEventWorker() {
    Stop();
    Join();
  }
  BoundedEventWorker(const BoundedEventWorker&) = delete;
  BoundedEventWorker& operator=(const BoundedEventWorker&) = delete;

  // Starts the thread, which keeps this object alive while it runs.
  void Start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || !running_) return;
    thread_ = std::thread([self = this->shared_from_this()] { self->run(); });
  }
  // Appends and wakes the worker; false (the item is dropped) once stopped.
  bool Add(Item item) {
    {
      std::lock_guard lock(mutex_);
      if (!running_) return false;
      items_.push_back(std::move(item));
    }
    wake_.notify_one();
    return true;
  }
  // Never waits: the thread ends after the delivery under way, dropping what is left.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      running_ = false;
    }
    if (!texts_.stopping.empty()) log_->debug(texts_.stopping);
    wake_.notify_all();
  }
  // Waits for the thread's end; on the thread itself JoinLater joins it after its end.
  void Join() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      thread = std::move(thread_);
    }
    JoinOrJoinLaterIfSelf(thread);
  }
  size_t Pending() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  bool IsRunning() {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  void run() {
    SetCurrentThreadName(threadName_);
    if (!texts_.started.empty()) log_->debug(texts_.started);
    std::unique_lock lock(mutex_);
    while (running_) {
      if (!items_.empty()) {
        Item item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        Deliver(item);
        lock.lock();
      }
      wake_.wait(lock, [this] { return !items_.empty() || !running_; });
      if (items_.size() >= limit_ || !running_) {
        if (running_ && !texts_.overflow.empty()) log_->warn(texts_.overflow);
        items_.clear();
      }
    }
    items_.clear();
    lock.unlock();
    if (!texts_.stopped.empty()) log_->debug(texts_.stopped);
  }

  void Deliver(Item& item) {
    try {
      handler_(item);
    } catch (const std::exception& e) {
      log_->error(QlnLogger::GetStrStackTrace(e));
    } catch (...) {
      log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
    }
  }

  const std::string threadName_;
  const size_t limit_;
  const Logger log_;
  const Texts texts_;
  const Handler handler_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;  // oldest first
  bool running_ = true;
  std::thread thread_;
};

}  // namespace qln
