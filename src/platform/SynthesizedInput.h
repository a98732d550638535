#pragma once
// Input the program synthesizes itself (the remote participant's clicks and keys) is never the
// sharer's: the global hook must not report it, or a participant's Escape would take remote
// control away from that very participant, and every remote click would go back to the server
// as the sharer's. Each platform tells its own input apart its own way:
// - Windows and macOS let an injected event carry a value of the injector's: ours carries
//   kSynthesizedInputMarker (SendInput's dwExtraInfo, the event source's user data). Being
//   injected alone says nothing: other programs inject too.
// - X11 events carry nothing of the sender's, and the XTEST device is shared with every other
//   program that injects (test tools included). The synthesis notes in the process's
//   SynthesizedInputLedger what it is about to send, and the hook takes an event it sees for
//   ours when a matching note is fresh, using the note up.
// Plain C++ with no system headers, so that every platform's build and tests compile it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace qln {

// "QLN1": fits the 32-bit dwExtraInfo of a 32-bit Windows build as well.
inline constexpr uint32_t kSynthesizedInputMarker = 0x514C4E31;

class SynthesizedInputLedger {
 public:
  // The kinds of event that the X11 hook reports (key releases, button presses, the wheel's
  // included); detail is the X keycode or button number.
  enum class Kind : uint8_t { KeyRelease, ButtonPress };
  // How long a note waits for the hook to see its event. Far beyond the few milliseconds the
  // hook's copy takes even on a loaded machine, yet short enough that a note whose event the
  // hook never saw soon stops standing for a press of the sharer's.
  static constexpr std::chrono::milliseconds kMatchWindow{3000};
  // Notes kept at most; a hook that sees nothing (not running) leaves notes behind.
  static constexpr size_t kMaxNotes = 256;

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit SynthesizedInputLedger(Clock now = {});

  // The ledger that the X11 synthesis and hook of this process share.
  static SynthesizedInputLedger& Process();

  // Before the event is sent: the hook may see it before the sending call returns.
  void Note(Kind kind, uint32_t detail);
  // The hook saw such an event: true, using the note up, when it is ours.
  bool TakeOwn(Kind kind, uint32_t detail);
  // Forgets every note (the hook starts: nothing it missed before is pending).
  void Clear();

 private:
  struct Entry {
    Kind kind;
    uint32_t detail;
    std::chrono::steady_clock::time_point at;
  };
  void DropStale(std::chrono::steady_clock::time_point now);

  Clock now_;
  std::mutex mutex_;
  std::deque<Entry> notes_;  // oldest first
};

}  // namespace qln
