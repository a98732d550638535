#pragma once
// The timer service of the running program: every timer has a thread of its own, so a task that
// blocks (a modal box while closing) never holds up another timer.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/TimerService.h"

namespace qln {

class ThreadTimerService final : public ITimerService {
 public:
  // threadName names the timers' threads in the log ("Timer-1", "Timer-2", ...).
  explicit ThreadTimerService(std::string threadName = "Timer");
  // Cancels every timer and joins its thread; a task that is running is waited for, and a timer
  // it arms meanwhile never runs. May run inside one of its own tasks (that task's thread is
  // then left to end by itself).
  ~ThreadTimerService() override;
  ThreadTimerService(const ThreadTimerService&) = delete;
  ThreadTimerService& operator=(const ThreadTimerService&) = delete;

  std::shared_ptr<ITimer> Schedule(std::chrono::milliseconds delay,
                                   std::function<void()> fn) override;
  std::shared_ptr<ITimer> ScheduleRepeating(std::chrono::milliseconds period,
                                            std::function<void()> fn) override;
  std::shared_ptr<ITimer> ScheduleRepeatingFrom(std::chrono::milliseconds firstDelay,
                                                std::chrono::milliseconds period,
                                                std::function<void()> fn) override;

 private:
  struct Entry;
  // period 0: one run.
  std::shared_ptr<ITimer> Start(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                                std::function<void()> fn);
  void ReapFinished();  // caller holds mutex_

  std::string threadName_;
  std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> entries_;
  unsigned counter_ = 0;
  bool closing_ = false;  // guarded by mutex_
};

}  // namespace qln
