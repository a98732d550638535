#include "tools/Waiter.h"

namespace qln {

bool Waiter::WaitForNotify(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, limit, [this] { return notified_ || closed_; });
  if (closed_) return false;
  const bool woken = notified_;
  notified_ = false;
  return woken;
}

void Waiter::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, duration, [this] { return closed_; });
}

void Waiter::Notify() {
  {
    std::lock_guard lock(mutex_);
    notified_ = true;
  }
  wake_.notify_all();
}

void Waiter::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

}  // namespace qln
