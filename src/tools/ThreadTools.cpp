#include "tools/ThreadTools.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

namespace qln {
namespace {

// How long the process's normal end waits for the threads handed over: longer than any stop of
// the program (the orchestrator's close waits at most a few seconds for the network).
constexpr std::chrono::seconds kEndBound{20};

// The process's late joiner. It is never destroyed (a thread handed over during static
// destruction still finds it); Finish, at the normal end, joins what it holds.
class LateJoiner {
 public:
  static LateJoiner& Instance() {
    static LateJoiner* const joiner = new LateJoiner;
    // Made after the joiner, so destroyed before it and before what was made earlier (the
    // loggers the handed threads may still use).
    static const struct Finisher {
      ~Finisher() { joiner->Finish(); }
    } finisher;
    return *joiner;
  }

  void Take(std::thread thread) {
    std::unique_lock lock(mutex_);
    if (finished_) {
      // Static destruction is under way: nobody is left to join it.
      lock.unlock();
      std::fputs("A thread still ran at the process's end\n", stderr);
      thread.detach();
      return;
    }
    if (!joiner_.joinable()) joiner_ = std::thread([this] { Run(); });
    pending_.push_back(std::move(thread));
    wake_.notify_all();
  }

 private:
  void Run() {
    SetCurrentThreadName("LateJoiner");
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return finished_ || !pending_.empty(); });
      if (pending_.empty()) return;
      std::thread thread = std::move(pending_.front());
      pending_.pop_front();
      ++joining_;
      lock.unlock();
      thread.join();
      lock.lock();
      --joining_;
      wake_.notify_all();
    }
  }

  void Finish() {
    std::unique_lock lock(mutex_);
    const bool drained = wake_.wait_for(
        lock, kEndBound, [this] { return pending_.empty() && joining_ == 0; });
    finished_ = true;
    wake_.notify_all();
    if (!drained) {
      lock.unlock();
      std::fputs("A thread handed over for joining still ran at the process's end\n", stderr);
      joiner_.detach();
      return;
    }
    std::thread joiner = std::move(joiner_);
    lock.unlock();
    if (joiner.joinable()) joiner.join();
  }

  std::mutex mutex_;  // guards the fields below
  std::condition_variable wake_;
  std::deque<std::thread> pending_;
  int joining_ = 0;  // threads the joiner is waiting for right now
  bool finished_ = false;
  std::thread joiner_;
};

}  // namespace

void JoinOrJoinLaterIfSelf(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    JoinLater(std::move(thread));
  } else {
    thread.join();
  }
}

void JoinLater(std::thread thread) {
  if (!thread.joinable()) return;
  LateJoiner::Instance().Take(std::move(thread));
}

}  // namespace qln
