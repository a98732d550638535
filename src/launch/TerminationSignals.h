#pragma once
// The signals that ask a program to end (SIGTERM from a logout or a service manager, SIGINT from
// Ctrl+C, SIGHUP when its terminal goes) end Quillon as closing the toolbar does: the sharing
// stops (what the remote participant holds is released, the server is told), then the process
// ends with status 0. A stop that has not ended the process within the bound is cut short, and
// a second signal cuts it at once; both end through the program's exit path, which still gives
// back held input first. The handler only writes the signal's number into a pipe: a thread of
// this object reads it and acts, and the stop itself runs on a second one, since it may wait for
// capture and the network (GUI thread model, ui/GuiThread.h). POSIX only; elsewhere it does
// nothing.
#include <chrono>
#include <functional>
#include <thread>

#include "logger/QlnLogger.h"

namespace qln {

class TerminationSignals {
 public:
  // From the first signal to the end of the process at the latest.
  static constexpr std::chrono::milliseconds kStopBound{5000};

  // stop starts the program's stop; end ends the process. Neither runs inside the handler.
  // One object at a time per process: it takes over the three signals.
  TerminationSignals(std::function<void()> stop, std::function<void()> end,
                     std::chrono::milliseconds bound = kStopBound);
  // Gives the signals back their default action and joins its threads (after a stop that is
  // running has returned).
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void watch();
  void endNow(const char* why);

  std::function<void()> stop_;
  std::function<void()> end_;
  std::chrono::milliseconds bound_;
  Logger log_;
  int pipe_[2] = {-1, -1};  // read end, write end (the handler's)
  std::thread stopper_;     // watcher's thread only, until the destructor joins it
  std::thread watcher_;
};

}  // namespace qln
