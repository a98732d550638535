#include "model/RdEvent.h"

#include <array>

namespace qln {
namespace {

constexpr std::array<std::string_view, kAltKeyStateCount> kAltKeyStateNames = {
    "None",
    "Ctrl",
    "Ctrl_Alt",
    "Ctrl_Shift",
    "Ctrl_Shift_Alt",
    "Alt_Shift",
    "Alt",
    "Shift",
    "AltChar",
    "Meta",
    "Meta_Ctrl",
    "Meta_Ctrl_Alt",
    "Meta_Ctrl_Alt_Shift",
    "Meta_Alt",
    "Meta_Alt_Shift",
    "Meta_Ctrl_Shift",
    "Meta_Shift",
    "Windows",
    "Windows_Ctrl",
    "Windows_Ctrl_Alt",
    "Windows_Ctrl_Alt_Shift",
    "Windows_Alt",
    "Windows_Alt_Shift",
    "Windows_Ctrl_Shift",
    "Windows_Shift",
};

struct MouseEventText {
  std::string_view name;
  std::string_view wire;
};
constexpr std::array<MouseEventText, 9> kMouseEvents = {{
    {"None", ""},
    {"Move", "MOVE"},
    {"LeftUp", "LEFTUP"},
    {"LeftDown", "LEFTDOWN"},
    {"RightUp", "RIGHTUP"},
    {"RightDown", "RIGHTDOWN"},
    {"WheelUp", "WHEELUP"},
    {"WheelDown", "WHEELDOWN"},
    {"Wheel", "WHEEL"},
}};

// Degrees of one wheel notch as the server reports them.
constexpr int32_t kNotchUpDelta = 90;
constexpr int32_t kNotchDownDelta = -90;

}  // namespace

eAltKeyState GeteAltKeyState(int32_t value) {
  return value >= 1 && value < kAltKeyStateCount ? static_cast<eAltKeyState>(value)
                                                  : eAltKeyState::None;
}

std::string_view getStrValue(eAltKeyState state) {
  return kAltKeyStateNames[static_cast<size_t>(GeteAltKeyState(getValue(state)))];
}

eRdcMouseEvent GeteRdcMouseEventFromConst(std::string_view wireText) {
  for (size_t i = 1; i < kMouseEvents.size(); ++i) {
    if (kMouseEvents[i].wire == wireText) return static_cast<eRdcMouseEvent>(i);
  }
  return eRdcMouseEvent::None;
}

eRdcMouseEvent GeteRdcMouseEvent(int32_t value) {
  return value >= 1 && value < static_cast<int32_t>(kMouseEvents.size())
             ? static_cast<eRdcMouseEvent>(value)
             : eRdcMouseEvent::None;
}

std::string_view getStrValue(eRdcMouseEvent event) {
  return kMouseEvents[static_cast<size_t>(GeteRdcMouseEvent(getValue(event)))].name;
}

std::string_view getWireText(eRdcMouseEvent event) {
  return kMouseEvents[static_cast<size_t>(GeteRdcMouseEvent(getValue(event)))].wire;
}

void RdcMouseEvent::setWheelDirection(int32_t delta) {
  if (delta == kNotchUpDelta) {
    wheelDirection_ = -1;
  } else if (delta == kNotchDownDelta) {
    wheelDirection_ = 1;
  } else {
    wheelDirection_ = delta;
  }
}

}  // namespace qln
