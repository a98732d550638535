// The pure translations of input synthesis: toolkit key codes to each platform's keys, and
// desktop positions to the normalised coordinates of Windows' absolute moves.
#include <gtest/gtest.h>

#include <set>

#include "platform/InputKeys.h"

namespace qln {
namespace {

// Every toolkit code that remote control presses: the tokens' keys, the modifiers, the paste
// keys, letters and digits.
std::vector<int> KeysRemoteControlUses() {
  std::vector<int> codes = {vk::kCancel,   vk::kBackSpace, vk::kTab,       vk::kEnter,
                            vk::kClear,    vk::kShift,     vk::kControl,   vk::kAlt,
                            vk::kCapsLock, vk::kEscape,    vk::kSpace,     vk::kPageUp,
                            vk::kPageDown, vk::kEnd,       vk::kHome,      vk::kLeft,
                            vk::kUp,       vk::kRight,     vk::kDown,      vk::kComma,
                            vk::kMultiply, vk::kAdd,       vk::kSeparator, vk::kSubtract,
                            vk::kDecimal,  vk::kDivide,    vk::kDelete,    vk::kNumLock,
                            vk::kScrollLock, vk::kPrintScreen, vk::kInsert, vk::kHelp,
                            vk::kWindows,  vk::kAltGraph};
  for (int i = 0; i < 26; ++i) codes.push_back(vk::kA + i);
  for (int i = 0; i < 10; ++i) codes.push_back(vk::k0 + i);
  for (int i = 0; i < 10; ++i) codes.push_back(vk::kNumpad0 + i);
  for (int i = 0; i < 12; ++i) codes.push_back(vk::kF1 + i);
  for (int i = 0; i < 4; ++i) codes.push_back(vk::kF13 + i);
  return codes;
}

TEST(InputKeysTest, EveryKeyOfRemoteControlHasAnX11KeysymAndAWindowsKey) {
  std::set<uint32_t> keysyms;
  std::set<uint16_t> windowsKeys;
  for (int code : KeysRemoteControlUses()) {
    SCOPED_TRACE(code);
    EXPECT_NE(X11KeysymOf(code), 0u);
    EXPECT_NE(WindowsVirtualKeyOf(code), 0u);
    keysyms.insert(X11KeysymOf(code));
    windowsKeys.insert(WindowsVirtualKeyOf(code));
  }
  // No two keys collapse into one.
  EXPECT_EQ(keysyms.size(), KeysRemoteControlUses().size());
  EXPECT_EQ(windowsKeys.size(), KeysRemoteControlUses().size());
}

TEST(InputKeysTest, TranslationsOfKeysWhoseCodesDifferBetweenSystems) {
  struct Row {
    int keyCode;
    uint32_t x11;
    uint16_t windows;
    std::optional<uint16_t> mac;
  };
  const Row rows[] = {
      {vk::kA, 'a', 'A', 0x00},
      {vk::kA + 25, 'z', 'Z', 0x06},
      {vk::kV, 'v', 'V', 0x09},
      {vk::k0, '0', '0', 0x1d},
      {vk::k0 + 5, '5', '5', 0x17},
      {vk::kEnter, 0xff0d, 0x0d, 0x24},
      {vk::kBackSpace, 0xff08, 0x08, 0x33},
      {vk::kDelete, 0xffff, 0x2e, 0x75},
      {vk::kComma, ',', 0xbc, 0x2b},
      {vk::kAlt, 0xffe9, 0x12, 0x3a},
      {vk::kNumpad0 + 7, 0xffb7, 0x67, 0x59},
      {vk::kF1, 0xffbe, 0x70, 0x7a},
      {vk::kF1 + 11, 0xffc9, 0x7b, 0x6f},
      {vk::kF13, 0xffca, 0x7c, 0x69},
      {vk::kF13 + 3, 0xffcd, 0x7f, 0x6a},
      {vk::kPrintScreen, 0xff61, 0x2c, std::nullopt},
      {vk::kMeta, 0xffe7, 0, 0x37},
      {vk::kWindows, 0xffeb, 0x5b, 0x37},
      {vk::kAltGraph, 0xfe03, 0xa5, 0x3d},
      // Codes that name no key.
      {0, 0, 0, std::nullopt},
      {vk::kF1 + 12, 0, 0, std::nullopt},
      {vk::kA + 26, 0, 0, std::nullopt},
      {-1, 0, 0, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keyCode);
    EXPECT_EQ(X11KeysymOf(row.keyCode), row.x11);
    EXPECT_EQ(WindowsVirtualKeyOf(row.keyCode), row.windows);
    EXPECT_EQ(MacKeyCodeOf(row.keyCode), row.mac);
  }
}

TEST(InputKeysTest, MacLettersAreDistinctKeys) {
  std::set<uint16_t> keys;
  for (int i = 0; i < 26; ++i) keys.insert(MacKeyCodeOf(vk::kA + i).value());
  for (int i = 0; i < 10; ++i) keys.insert(MacKeyCodeOf(vk::k0 + i).value());
  EXPECT_EQ(keys.size(), 36u);
}

TEST(InputKeysTest, WindowsExtendedKeysAreTheNavigationBlockAndRightModifiers) {
  for (int code : {vk::kLeft, vk::kUp, vk::kRight, vk::kDown, vk::kHome, vk::kEnd, vk::kPageUp,
                   vk::kPageDown, vk::kInsert, vk::kDelete, vk::kDivide, vk::kNumLock,
                   vk::kAltGraph, vk::kWindows, vk::kPrintScreen}) {
    EXPECT_TRUE(WindowsVirtualKeyIsExtended(WindowsVirtualKeyOf(code))) << code;
  }
  for (int code : {vk::kA, vk::k0, vk::kEnter, vk::kShift, vk::kControl, vk::kAlt,
                   vk::kNumpad0, vk::kMultiply, vk::kF1}) {
    EXPECT_FALSE(WindowsVirtualKeyIsExtended(WindowsVirtualKeyOf(code))) << code;
  }
}

TEST(InputKeysTest, WindowsButtonFlags) {
  EXPECT_EQ(WindowsButtonFlags(MouseButton::Left, true), 0x0002u);
  EXPECT_EQ(WindowsButtonFlags(MouseButton::Left, false), 0x0004u);
  EXPECT_EQ(WindowsButtonFlags(MouseButton::Right, true), 0x0008u);
  EXPECT_EQ(WindowsButtonFlags(MouseButton::Right, false), 0x0010u);
  EXPECT_EQ(WindowsButtonFlags(MouseButton::Middle, true), 0x0020u);
  EXPECT_EQ(WindowsButtonFlags(MouseButton::Middle, false), 0x0040u);
}

TEST(InputKeysTest, ClampKeepsPointsOnTheDesktop) {
  const ScreenRect desktop{-1280, 0, 3200, 1080};  // a screen left of the primary one
  struct Row {
    ScreenPoint in;
    ScreenPoint out;
  };
  const Row rows[] = {
      {{0, 0}, {0, 0}},
      {{-1280, 1079}, {-1280, 1079}},
      {{1919, 500}, {1919, 500}},
      {{1920, 1080}, {1919, 1079}},
      {{-5000, -7}, {-1280, 0}},
      {{INT32_MAX, INT32_MIN}, {1919, 0}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ClampToDesktop(row.in, desktop), row.out) << row.in.x << "," << row.in.y;
  }
  EXPECT_EQ(ClampToDesktop({50, 50}, {10, 20, 0, 0}), (ScreenPoint{10, 20}));
}

// How Windows turns normalised coordinates back into pixels: scaled by the extent, either
// truncated (x * width / 65536) or rounded from the 0..65535 scale (x * (width - 1) / 65535).
int BackByShift(int32_t normalised, int origin, int extent) {
  return origin + static_cast<int>((int64_t{normalised} * extent) >> 16);
}
int BackByRounding(int32_t normalised, int origin, int extent) {
  return origin + static_cast<int>((int64_t{normalised} * (extent - 1) + 32767) / 65535);
}

TEST(InputKeysTest, NormalisedPointsLandOnTheirPixelOverTheWholeVirtualDesktop) {
  // A primary 1366x768 screen at (0,0) and a 1920x1080 one to its left, a little higher.
  const ScreenRect desktop{-1920, -312, 3286, 1080};
  for (int x = desktop.x; x < desktop.x + desktop.width; x += 7) {
    const auto n = NormalizeToVirtualDesktop({x, 0}, desktop);
    ASSERT_GE(n.dx, 0);
    ASSERT_LE(n.dx, 65535);
    ASSERT_EQ(BackByShift(n.dx, desktop.x, desktop.width), x);
    ASSERT_EQ(BackByRounding(n.dx, desktop.x, desktop.width), x);
  }
  for (int y : {-312, -1, 0, 766, 767}) {
    const auto n = NormalizeToVirtualDesktop({0, y}, desktop);
    EXPECT_EQ(BackByShift(n.dy, desktop.y, desktop.height), y);
  }
  // The last pixel of each axis, and points off the desktop, clamped to its edges.
  EXPECT_EQ(BackByShift(NormalizeToVirtualDesktop({1365, 767}, desktop).dx, desktop.x,
                        desktop.width),
            1365);
  EXPECT_EQ(NormalizeToVirtualDesktop({-99999, -99999}, desktop),
            NormalizeToVirtualDesktop({-1920, -312}, desktop));
  EXPECT_EQ(NormalizeToVirtualDesktop({99999, 99999}, desktop),
            NormalizeToVirtualDesktop({1365, 767}, desktop));
  // The middle of a single 1920x1080 screen.
  EXPECT_EQ(NormalizeToVirtualDesktop({960, 540}, {0, 0, 1920, 1080}),
            (NormalizedPoint{32785, 32798}));
  EXPECT_EQ(NormalizeToVirtualDesktop({5, 5}, {0, 0, 0, 0}), (NormalizedPoint{0, 0}));
}

}  // namespace
}  // namespace qln
