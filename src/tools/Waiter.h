#pragma once
// How a worker thread waits: for a wake-up from another thread, or for a plain pause. Behind an
// interface so that tests can drive a worker step by step on a fake clock.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qln {

class IWaiter {
 public:
  virtual ~IWaiter() = default;
  // True when woken by Notify (the wake-up is then used up); false at the time limit or once
  // closed.
  virtual bool WaitForNotify(std::chrono::milliseconds limit) = 0;
  // Pauses for the whole duration; Notify does not end it, Close does.
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // Never blocks: ends the wait in progress or, when nobody waits, the next one.
  virtual void Notify() = 0;
  // Ends every wait, now and later, at once: a stopping worker must not sit out its time-outs.
  virtual void Close() = 0;
};

class Waiter final : public IWaiter {
 public:
  bool WaitForNotify(std::chrono::milliseconds limit) override;
  void Sleep(std::chrono::milliseconds duration) override;
  void Notify() override;
  void Close() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool notified_ = false;  // sticky: a wake-up sent while nobody waits is kept for the next wait
  bool closed_ = false;
};

}  // namespace qln
