/*
 * Turns asynchronous signals into ordinary calls on ordinary threads. The handler puts one byte
 * into a pipe, the watcher thread polls that pipe, and the first signal sets a deadline and starts
 * a stopper thread that runs the stop. The watcher meanwhile keeps polling with the time left, so
 * a timeout or another signal leads to the end callback even while the stop is blocked. The
 * destructor wakes the watcher through the same pipe.
 */
#include "launch/TerminationSignals.h"

#include "logger/ThreadName.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#endif

namespace qln {

#ifdef _WIN32

TerminationSignals::TerminationSignals(std::function<void()> stop, std::function<void()> end,
                                       std::chrono::milliseconds bound)
    : stop_(std::move(stop)), end_(std::move(end)), bound_(bound),
      log_(QlnLogger::GetLogger("TerminationSignals")) {}

TerminationSignals::~TerminationSignals() = default;

#else

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Written by the destructor: the watcher ends.
constexpr unsigned char kQuit = 0;

// The pipe's write end, as the handler finds it.
std::atomic<int> g_wakeFd{-1};

extern "C" void OnTerminationSignal(int signalNumber) {
  // The handler may interrupt code between a failed call and its look at errno, so what write
  // leaves there must not show.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  // Non-blocking: a full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = ::write(g_wakeFd.load(), &byte, 1);
  errno = saved;
}

void SetAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Interrupted blocking calls elsewhere in the program resume where the system allows it; poll
  // does not, hence the EINTR retry in watch.
  action.sa_flags = SA_RESTART;
  for (const int signalNumber : kSignals) ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> stop, std::function<void()> end,
                                       std::chrono::milliseconds bound)
    : stop_(std::move(stop)), end_(std::move(end)), bound_(bound),
      log_(QlnLogger::GetLogger("TerminationSignals")) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("No pipe for the termination signals: ") +
                             std::strerror(errno));
  }
  ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
  // Stored before SetAction installs the handler, which would otherwise write to descriptor -1 and
  // lose the signal.
  g_wakeFd = pipe_[1];
  watcher_ = std::thread([this] { watch(); });
  SetAction(OnTerminationSignal);
}

TerminationSignals::~TerminationSignals() {
  SetAction(SIG_DFL);
  const unsigned char quit = kQuit;
  [[maybe_unused]] const ssize_t written = ::write(pipe_[1], &quit, 1);
  // The watcher assigns stopper_, so it must have ended before this thread may look at stopper_.
  watcher_.join();
  if (stopper_.joinable()) stopper_.join();
  g_wakeFd = -1;
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void TerminationSignals::watch() {
  SetCurrentThreadName("Signals");
  // Empty until the first signal; afterwards it also marks that a stop is under way.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  while (true) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      // A negative timeout makes poll wait without limit, so a deadline passed by 3 ms must give
      // 0, not -3.
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    pollfd readable{pipe_[0], POLLIN, 0};
    const int ready = ::poll(&readable, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      endNow("the stop did not end the process in time");
      return;
    }
    unsigned char signalNumber = kQuit;
    if (ready < 0 || ::read(pipe_[0], &signalNumber, 1) != 1) {
      if (errno == EINTR) continue;
      log_->error("Cannot wait for termination signals: {}", std::strerror(errno));
      return;
    }
    if (signalNumber == kQuit) return;
    if (deadline) {
      log_->info("Signal {} again", static_cast<int>(signalNumber));
      endNow("a second signal came");
      return;
    }
    log_->info("Signal {}: stopping the sharing", static_cast<int>(signalNumber));
    deadline = std::chrono::steady_clock::now() + bound_;
    // Reached once at most, because a set deadline returns above; assigning to a thread that is
    // still joinable would terminate the process.
    stopper_ = std::thread([this] {
      SetCurrentThreadName("SignalStop");
      // An exception leaving a thread's function would terminate the process. After a failed stop
      // the deadline still stands, so the watcher goes on to endNow.
      try {
        stop_();
      } catch (...) {
        log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
      }
    });
  }
}

// Runs on the watcher's thread, which returns afterwards: if end_ comes back or throws, later
// signals are no longer acted on.
void TerminationSignals::endNow(const char* why) {
  log_->info("Ending the process now: {}", why);
  try {
    end_();
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

#endif

}  // namespace qln
