#include "platform/InputKeys.h"

#include <algorithm>
#include <array>

namespace qln {
namespace {

// One key of the toolkit and its names on each platform; 0 or kNoMacKey where a platform has
// no such key. Letters and digits follow the rows, computed.
struct KeyRow {
  int keyCode;
  uint32_t x11Keysym;
  uint16_t windowsKey;
  int macKey;
};
constexpr int kNoMacKey = -1;

constexpr std::array kKeyRows{
    KeyRow{vk::kCancel, 0xff69 /*Cancel*/, 0x03 /*VK_CANCEL*/, kNoMacKey},
    KeyRow{vk::kBackSpace, 0xff08 /*BackSpace*/, 0x08 /*VK_BACK*/, 0x33 /*Delete*/},
    KeyRow{vk::kTab, 0xff09 /*Tab*/, 0x09 /*VK_TAB*/, 0x30},
    KeyRow{vk::kEnter, 0xff0d /*Return*/, 0x0d /*VK_RETURN*/, 0x24},
    KeyRow{vk::kClear, 0xff0b /*Clear*/, 0x0c /*VK_CLEAR*/, 0x47 /*KeypadClear*/},
    KeyRow{vk::kShift, 0xffe1 /*Shift_L*/, 0x10 /*VK_SHIFT*/, 0x38},
    KeyRow{vk::kControl, 0xffe3 /*Control_L*/, 0x11 /*VK_CONTROL*/, 0x3b},
    KeyRow{vk::kAlt, 0xffe9 /*Alt_L*/, 0x12 /*VK_MENU*/, 0x3a /*Option*/},
    KeyRow{vk::kCapsLock, 0xffe5 /*Caps_Lock*/, 0x14 /*VK_CAPITAL*/, 0x39},
    KeyRow{vk::kEscape, 0xff1b /*Escape*/, 0x1b /*VK_ESCAPE*/, 0x35},
    KeyRow{vk::kSpace, 0x0020 /*space*/, 0x20 /*VK_SPACE*/, 0x31},
    KeyRow{vk::kPageUp, 0xff55 /*Prior*/, 0x21 /*VK_PRIOR*/, 0x74},
    KeyRow{vk::kPageDown, 0xff56 /*Next*/, 0x22 /*VK_NEXT*/, 0x79},
    KeyRow{vk::kEnd, 0xff57 /*End*/, 0x23 /*VK_END*/, 0x77},
    KeyRow{vk::kHome, 0xff50 /*Home*/, 0x24 /*VK_HOME*/, 0x73},
    KeyRow{vk::kLeft, 0xff51 /*Left*/, 0x25 /*VK_LEFT*/, 0x7b},
    KeyRow{vk::kUp, 0xff52 /*Up*/, 0x26 /*VK_UP*/, 0x7e},
    KeyRow{vk::kRight, 0xff53 /*Right*/, 0x27 /*VK_RIGHT*/, 0x7c},
    KeyRow{vk::kDown, 0xff54 /*Down*/, 0x28 /*VK_DOWN*/, 0x7d},
    KeyRow{vk::kComma, 0x002c /*comma*/, 0xbc /*VK_OEM_COMMA*/, 0x2b},
    KeyRow{vk::kMultiply, 0xffaa /*KP_Multiply*/, 0x6a /*VK_MULTIPLY*/, 0x43},
    KeyRow{vk::kAdd, 0xffab /*KP_Add*/, 0x6b /*VK_ADD*/, 0x45},
    KeyRow{vk::kSeparator, 0xffac /*KP_Separator*/, 0x6c /*VK_SEPARATOR*/, kNoMacKey},
    KeyRow{vk::kSubtract, 0xffad /*KP_Subtract*/, 0x6d /*VK_SUBTRACT*/, 0x4e},
    KeyRow{vk::kDecimal, 0xffae /*KP_Decimal*/, 0x6e /*VK_DECIMAL*/, 0x41},
    KeyRow{vk::kDivide, 0xffaf /*KP_Divide*/, 0x6f /*VK_DIVIDE*/, 0x4b},
    KeyRow{vk::kDelete, 0xffff /*Delete*/, 0x2e /*VK_DELETE*/, 0x75 /*ForwardDelete*/},
    KeyRow{vk::kNumLock, 0xff7f /*Num_Lock*/, 0x90 /*VK_NUMLOCK*/, kNoMacKey},
    KeyRow{vk::kScrollLock, 0xff14 /*Scroll_Lock*/, 0x91 /*VK_SCROLL*/, kNoMacKey},
    KeyRow{vk::kPrintScreen, 0xff61 /*Print*/, 0x2c /*VK_SNAPSHOT*/, kNoMacKey},
    KeyRow{vk::kInsert, 0xff63 /*Insert*/, 0x2d /*VK_INSERT*/, kNoMacKey},
    KeyRow{vk::kHelp, 0xff6a /*Help*/, 0x2f /*VK_HELP*/, 0x72},
    // Windows has no Meta key: the remote side sends the Windows key there.
    KeyRow{vk::kMeta, 0xffe7 /*Meta_L*/, 0, 0x37 /*Command*/},
    KeyRow{vk::kWindows, 0xffeb /*Super_L*/, 0x5b /*VK_LWIN*/, 0x37 /*Command*/},
    // Alt Graph is the right Alt on Windows, the right Option on macOS.
    KeyRow{vk::kAltGraph, 0xfe03 /*ISO_Level3_Shift*/, 0xa5 /*VK_RMENU*/, 0x3d},
};

// macOS key positions of the ANSI keyboard, which do not follow the alphabet.
constexpr std::array<uint16_t, 26> kMacLetters{
    0x00, 0x0b, 0x08, 0x02, 0x0e, 0x03, 0x05, 0x04, 0x22, 0x26, 0x28, 0x25, 0x2e,
    0x2d, 0x1f, 0x23, 0x0c, 0x0f, 0x01, 0x11, 0x20, 0x09, 0x0d, 0x07, 0x10, 0x06};
constexpr std::array<uint16_t, 10> kMacDigits{0x1d, 0x12, 0x13, 0x14, 0x15,
                                              0x17, 0x16, 0x1a, 0x1c, 0x19};
constexpr std::array<uint16_t, 10> kMacKeypadDigits{0x52, 0x53, 0x54, 0x55, 0x56,
                                                    0x57, 0x58, 0x59, 0x5b, 0x5c};
constexpr std::array<uint16_t, 16> kMacFunctionKeys{0x7a, 0x78, 0x63, 0x76, 0x60, 0x61,
                                                    0x62, 0x64, 0x65, 0x6d, 0x67, 0x6f,
                                                    0x69, 0x6b, 0x71, 0x6a};

constexpr uint32_t kX11KeypadZero = 0xffb0;  // KP_0 .. KP_9
constexpr uint32_t kX11F1 = 0xffbe;          // F1 .. F35 follow one another
constexpr uint16_t kWindowsF1 = 0x70;        // VK_F1 .. VK_F24 follow one another

const KeyRow* FindRow(int keyCode) {
  for (const auto& row : kKeyRows) {
    if (row.keyCode == keyCode) return &row;
  }
  return nullptr;
}

bool InRange(int keyCode, int first, int count) {
  return keyCode >= first && keyCode < first + count;
}

// F1 to F12 are one run of toolkit codes, F13 to F16 another; the number counts from 0.
std::optional<int> FunctionKeyNumber(int keyCode) {
  if (InRange(keyCode, vk::kF1, 12)) return keyCode - vk::kF1;
  if (InRange(keyCode, vk::kF13, 4)) return 12 + keyCode - vk::kF13;
  return std::nullopt;
}

// The pixel's centre scaled into 0..65535 over the desktop's extent.
int32_t NormalizeAxis(int position, int origin, int extent) {
  if (extent <= 0) return 0;
  const int64_t offset = std::clamp<int64_t>(int64_t{position} - origin, 0, extent - 1);
  const int64_t scaled = (offset * 65536 + 32768) / extent;
  return static_cast<int32_t>(std::min<int64_t>(scaled, 65535));
}

}  // namespace

uint32_t X11KeysymOf(int keyCode) {
  // Letters by their lower-case keysym: the first level of a letter key.
  if (InRange(keyCode, vk::kA, 26)) return static_cast<uint32_t>('a' + keyCode - vk::kA);
  if (InRange(keyCode, vk::k0, 10)) return static_cast<uint32_t>(keyCode);
  if (InRange(keyCode, vk::kNumpad0, 10)) return kX11KeypadZero + (keyCode - vk::kNumpad0);
  if (auto f = FunctionKeyNumber(keyCode)) return kX11F1 + static_cast<uint32_t>(*f);
  const KeyRow* row = FindRow(keyCode);
  return row ? row->x11Keysym : 0;
}

uint16_t WindowsVirtualKeyOf(int keyCode) {
  // Letters, digits and the keypad digits keep their codes on Windows.
  if (InRange(keyCode, vk::kA, 26) || InRange(keyCode, vk::k0, 10) ||
      InRange(keyCode, vk::kNumpad0, 10)) {
    return static_cast<uint16_t>(keyCode);
  }
  if (auto f = FunctionKeyNumber(keyCode)) return static_cast<uint16_t>(kWindowsF1 + *f);
  const KeyRow* row = FindRow(keyCode);
  return row ? row->windowsKey : 0;
}

bool WindowsVirtualKeyIsExtended(uint16_t virtualKey) {
  switch (virtualKey) {
    case 0x03:  // VK_CANCEL
    case 0x21: case 0x22: case 0x23: case 0x24:  // VK_PRIOR, VK_NEXT, VK_END, VK_HOME
    case 0x25: case 0x26: case 0x27: case 0x28:  // the arrows
    case 0x2c: case 0x2d: case 0x2e:             // VK_SNAPSHOT, VK_INSERT, VK_DELETE
    case 0x5b: case 0x5c: case 0x5d:             // VK_LWIN, VK_RWIN, VK_APPS
    case 0x6f:                                   // VK_DIVIDE
    case 0x90:                                   // VK_NUMLOCK
    case 0xa3: case 0xa5:                        // VK_RCONTROL, VK_RMENU
      return true;
    default:
      return false;
  }
}

uint32_t WindowsButtonFlags(MouseButton button, bool press) {
  switch (button) {
    case MouseButton::Left: return press ? 0x0002 : 0x0004;    // MOUSEEVENTF_LEFTDOWN / UP
    case MouseButton::Right: return press ? 0x0008 : 0x0010;   // MOUSEEVENTF_RIGHTDOWN / UP
    case MouseButton::Middle: return press ? 0x0020 : 0x0040;  // MOUSEEVENTF_MIDDLEDOWN / UP
  }
  return 0;
}

std::optional<uint16_t> MacKeyCodeOf(int keyCode) {
  if (InRange(keyCode, vk::kA, 26)) return kMacLetters[keyCode - vk::kA];
  if (InRange(keyCode, vk::k0, 10)) return kMacDigits[keyCode - vk::k0];
  if (InRange(keyCode, vk::kNumpad0, 10)) return kMacKeypadDigits[keyCode - vk::kNumpad0];
  if (auto f = FunctionKeyNumber(keyCode)) return kMacFunctionKeys[*f];
  const KeyRow* row = FindRow(keyCode);
  if (!row || row->macKey == kNoMacKey) return std::nullopt;
  return static_cast<uint16_t>(row->macKey);
}

ScreenPoint ClampToDesktop(ScreenPoint point, ScreenRect desktop) {
  const auto clampAxis = [](int value, int origin, int extent) {
    const int64_t last = int64_t{origin} + std::max(extent, 1) - 1;
    return static_cast<int>(std::clamp<int64_t>(value, origin, last));
  };
  return {clampAxis(point.x, desktop.x, desktop.width),
          clampAxis(point.y, desktop.y, desktop.height)};
}

NormalizedPoint NormalizeToVirtualDesktop(ScreenPoint point, ScreenRect virtualDesktop) {
  return {NormalizeAxis(point.x, virtualDesktop.x, virtualDesktop.width),
          NormalizeAxis(point.y, virtualDesktop.y, virtualDesktop.height)};
}

}  // namespace qln
