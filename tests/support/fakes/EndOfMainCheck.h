#pragma once
// Shows a thread that outlives its owner: a test arms the check and lets a thread it started run
// on past the test's end; the thread marks its end. When main returns and the program's statics
// go, a thread still running uses what they destroy, so the check then fails the test program
// (status 1, a line on stderr).
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qln::test {

class EndOfMainCheck {
 public:
  constexpr EndOfMainCheck() = default;
  ~EndOfMainCheck() {
    if (armed_ && !ended_) {
      std::fputs("A thread of the test still ran when main returned\n", stderr);
      std::_Exit(1);
    }
  }
  EndOfMainCheck(const EndOfMainCheck&) = delete;
  EndOfMainCheck& operator=(const EndOfMainCheck&) = delete;

  void Arm() { armed_ = true; }
  void MarkEnded() { ended_ = true; }

 private:
  std::atomic<bool> armed_{false};
  std::atomic<bool> ended_{false};
};

// Constant-initialized, so destroyed after every static the program made at run time, the
// owners of its threads among them.
inline constinit EndOfMainCheck endOfMainCheck;

}  // namespace qln::test
