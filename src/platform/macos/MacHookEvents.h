#pragma once
// What the macOS event tap's raw values mean to the global hook. Plain values only and no Apple
// header, so that the mapping builds and is tested on every platform.
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/IGlobalScreen.h"

namespace qln::mac {

// kVK_Escape of HIToolbox/Events.h: a key position, the same whatever the keyboard layout.
inline constexpr int64_t kEscapeKeyCode = 53;

// Quartz numbers the buttons from 0: left, right, centre, then further buttons (back, forward,
// ...). 0 for a number that names no button.
constexpr int ButtonOfQuartzButton(int64_t quartzButton) {
  switch (quartzButton) {
    case 0: return NativeButton::kLeft;
    case 1: return NativeButton::kRight;
    case 2: return NativeButton::kMiddle;
    default:
      // Quartz knows 32 buttons.
      if (quartzButton >= 3 && quartzButton < 32) {
        return NativeButton::kFirstExtra + static_cast<int>(quartzButton - 3);
      }
      return 0;
  }
}

// The hook's rotation for a scroll event's vertical delta, which Quartz counts positive away
// from the user: -1 up, +1 down, 0 for a scroll with no vertical part (sideways only). One
// scroll event is one notch whatever its size: the reports carry a direction only, and the
// fractions of a line that a trackpad sends keep theirs.
constexpr int WheelRotationOfQuartzDelta(double verticalDelta) {
  if (verticalDelta > 0) return -1;
  if (verticalDelta < 0) return 1;
  return 0;
}

constexpr NativeKey KeyOfQuartzKeyCode(int64_t keyCode) {
  return keyCode == kEscapeKeyCode ? NativeKey::Escape : NativeKey::Other;
}

// Quartz gives positions in fractional points; the pixel holding one is its floor, also left of
// or above the main display, where coordinates are negative.
inline int DesktopPixelOf(double coordinate) {
  if (std::isnan(coordinate)) return 0;
  const double pixel = std::floor(coordinate);
  if (pixel <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (pixel >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(pixel);
}

}  // namespace qln::mac
