#pragma once
// The state that the capture thread and its send-queue thread share without a lock.
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace qln {

struct CaptureShared {
  static constexpr int kMinFrameRate = 1;
  static constexpr int kMaxFrameRate = 2;

  std::atomic<int> frameRate{kMaxFrameRate};  // frames per second
  std::atomic<bool> forceSendKeyFrame{false};  // the next encoded frame carries every block
  // The send queue dropped its content: capture idles until the connection has drained.
  std::atomic<bool> waitForNotify{false};
  std::atomic<bool> isInPause{false};
  // Timestamp of the last frame handed over while not paused; 0 once reported.
  std::atomic<int64_t> lastTsBeforePause{0};
  std::atomic<int> MaxKbInqueue{0};  // congestion threshold of the send queue, in KB

  // Both threads step the rate; one compare-and-swap keeps it inside its bounds even when they
  // step at the same moment (the loser's step is dropped). Returns the rate afterwards.
  int ChangeFrameRate(int delta) {
    int current = frameRate.load();
    const int next = std::clamp(current + delta, kMinFrameRate, kMaxFrameRate);
    if (next != current && frameRate.compare_exchange_strong(current, next)) return next;
    return frameRate.load();
  }
};

}  // namespace qln
