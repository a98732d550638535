#pragma once
// A small fixed set of threads that share out the items of one job: the caller hands over a
// count and a task, every participant (the caller included) takes the next free index until
// none is left, and the call returns when all items are done.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qln {

class WorkerPool {
 public:
  // participants counts the calling thread, so participants - 1 threads are started.
  explicit WorkerPool(int participants);
  ~WorkerPool();  // wakes and joins every thread
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Participants() const { return static_cast<int>(threads_.size()) + 1; }

  // Calls task(participant, index) once for every index in [0, count); participant 0 is the
  // caller. The task must not throw. Only one thread may run jobs at a time.
  template <typename Task>
  void Run(size_t count, Task& task) {
    RunJob(count, &Trampoline<Task>, &task);
  }

 private:
  using TaskFn = void (*)(void* context, int participant, size_t index);
  template <typename Task>
  static void Trampoline(void* context, int participant, size_t index) {
    (*static_cast<Task*>(context))(participant, index);
  }

  void RunJob(size_t count, TaskFn fn, void* context);
  void Work(int participant);
  void Loop(int participant);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  uint64_t generation_ = 0;  // bumped once per job; a thread works once per generation
  size_t pending_ = 0;       // threads that have not finished the current job
  bool stop_ = false;
  TaskFn fn_ = nullptr;
  void* context_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
};

}  // namespace qln
