#pragma once
// The keys and buttons of input synthesis, and the pure translations every platform layer
// needs: toolkit key codes to X keysyms, Windows virtual keys and macOS key codes, and desktop
// positions to the normalised coordinates of Windows' absolute pointer moves. Plain C++ with
// no system headers, so that every platform's build (and the tests of this one) compiles it.
#include <cstdint>
#include <optional>

#include "model/DesktopGeometry.h"

namespace qln {

// Keys are named by the desktop toolkit's virtual key codes, the codes that the remote
// keyboard's tokens map to; letters and digits use the code of the upper-case character.
namespace vk {
inline constexpr int kCancel = 3;  // Break
inline constexpr int kBackSpace = 8;
inline constexpr int kTab = 9;
inline constexpr int kEnter = 10;
inline constexpr int kClear = 12;
inline constexpr int kShift = 16;
inline constexpr int kControl = 17;
inline constexpr int kAlt = 18;
inline constexpr int kCapsLock = 20;
inline constexpr int kEscape = 27;
inline constexpr int kSpace = 32;
inline constexpr int kPageUp = 33;
inline constexpr int kPageDown = 34;
inline constexpr int kEnd = 35;
inline constexpr int kHome = 36;
inline constexpr int kLeft = 37;
inline constexpr int kUp = 38;
inline constexpr int kRight = 39;
inline constexpr int kDown = 40;
inline constexpr int kComma = 44;
inline constexpr int k0 = 48;  // to k0 + 9
inline constexpr int kA = 65;  // to kA + 25
inline constexpr int kV = 86;
inline constexpr int kNumpad0 = 96;  // to kNumpad0 + 9
inline constexpr int kMultiply = 106;
inline constexpr int kAdd = 107;
inline constexpr int kSeparator = 108;
inline constexpr int kSubtract = 109;
inline constexpr int kDecimal = 110;
inline constexpr int kDivide = 111;
inline constexpr int kF1 = 112;  // to kF1 + 11
inline constexpr int kDelete = 127;
inline constexpr int kNumLock = 144;
inline constexpr int kScrollLock = 145;
inline constexpr int kPrintScreen = 154;
inline constexpr int kInsert = 155;
inline constexpr int kHelp = 156;
inline constexpr int kMeta = 157;  // the Command key on macOS
inline constexpr int kWindows = 524;
inline constexpr int kF13 = 61440;  // to kF13 + 3
inline constexpr int kAltGraph = 65406;
}  // namespace vk

enum class MouseButton { Left, Middle, Right };

// X11: the keysym of the key's first level, 0 when the code names no key there.
uint32_t X11KeysymOf(int keyCode);

// Windows: the virtual-key code (VK_*), 0 when the code names no key there.
uint16_t WindowsVirtualKeyOf(int keyCode);
// Whether SendInput must flag the virtual key as extended (KEYEVENTF_EXTENDEDKEY): the keys of
// the navigation block, the arrows, the right-hand modifiers and a few others, which share their
// scan codes with keypad keys and would otherwise be taken for them.
bool WindowsVirtualKeyIsExtended(uint16_t virtualKey);
// Windows: the mouse button's flags for SendInput (MOUSEEVENTF_*DOWN / *UP).
uint32_t WindowsButtonFlags(MouseButton button, bool press);
// Windows: one wheel notch in mouseData units (WHEEL_DELTA); positive turns away from the user.
inline constexpr int kWindowsWheelDelta = 120;

// macOS: the virtual key code (kVK_*, key positions of the ANSI keyboard), nullopt when the
// code names no key there.
std::optional<uint16_t> MacKeyCodeOf(int keyCode);

// The nearest point of the rectangle; a rectangle without area gives its corner.
ScreenPoint ClampToDesktop(ScreenPoint point, ScreenRect desktop);

// Windows' absolute pointer move with MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK: 0 to
// 65535 across the whole virtual desktop (every screen, left and top possibly negative).
struct NormalizedPoint {
  int32_t dx = 0;
  int32_t dy = 0;
  bool operator==(const NormalizedPoint&) const = default;
};
// Aims at the centre of the pixel, so that Windows' way back to pixels (scaling by the
// desktop's size, rounded either way) lands on that pixel; a point outside is clamped first.
NormalizedPoint NormalizeToVirtualDesktop(ScreenPoint point, ScreenRect virtualDesktop);

}  // namespace qln
