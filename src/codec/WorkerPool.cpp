#include "codec/WorkerPool.h"

namespace qln {

WorkerPool::WorkerPool(int participants) {
  for (int p = 1; p < participants; ++p) threads_.emplace_back([this, p] { Loop(p); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::RunJob(size_t count, TaskFn fn, void* context) {
  if (threads_.empty() || count <= 1) {
    for (size_t i = 0; i < count; ++i) fn(context, 0, i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    fn_ = fn;
    context_ = context;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    pending_ = threads_.size();
    ++generation_;
  }
  wake_.notify_all();
  Work(0);
  // Every thread checks in once per job, so none can still be inside this job's task (or
  // pick up an index of the next job) once pending_ is back to zero.
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
}

void WorkerPool::Work(int participant) {
  for (size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count_;
       i = next_.fetch_add(1, std::memory_order_relaxed)) {
    fn_(context_, participant, i);
  }
}

void WorkerPool::Loop(int participant) {
  uint64_t seen = 0;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    Work(participant);
    std::lock_guard lock(mutex_);
    if (--pending_ == 0) done_.notify_one();
  }
}

}  // namespace qln
