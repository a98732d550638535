#include "rd/LocalUserOverride.h"

#include <cstdint>
#include <cstdlib>

namespace qln {

bool LocalUserOverride::Accepts(ScreenPoint pointer, ScreenPoint remote,
                                std::chrono::steady_clock::time_point now) {
  const int64_t dx = int64_t{pointer.x} - remote.x;
  const int64_t dy = int64_t{pointer.y} - remote.y;
  if (std::abs(dx) <= pixelThreshold && std::abs(dy) <= pixelThreshold) return true;
  // Only the rest time counts: every record while the pointer keeps resting is accepted.
  const bool rested = pointer == lastCheck_ && now - lastCheckTime_ > waitingBeforeReActivate;
  if (pointer != lastCheck_) lastCheckTime_ = now;
  lastCheck_ = pointer;
  return rested;
}

}  // namespace qln
