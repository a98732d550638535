#include "model/RdEvent.h"

#include <gtest/gtest.h>

#include <set>

namespace qln {
namespace {

TEST(RdEvent, AltKeyStateLookUpAcceptsOneToTwentyFourOnly) {
  for (int32_t v = 1; v <= 24; ++v) {
    EXPECT_EQ(getValue(GeteAltKeyState(v)), v);
  }
  for (int32_t v : {0, 25, -3, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(GeteAltKeyState(v), eAltKeyState::None) << v;
  }
  EXPECT_EQ(GeteAltKeyState(24), eAltKeyState::Windows_Shift);
  EXPECT_EQ(GeteAltKeyState(4), eAltKeyState::Ctrl_Shift_Alt);
  EXPECT_EQ(GeteAltKeyState(8), eAltKeyState::AltChar);
  EXPECT_EQ(GeteAltKeyState(12), eAltKeyState::Meta_Ctrl_Alt_Shift);
}

TEST(RdEvent, AltKeyStateNamesFollowTheDeclarationOrder) {
  std::set<std::string_view> names;
  for (int32_t v = 0; v < kAltKeyStateCount; ++v) {
    names.insert(getStrValue(static_cast<eAltKeyState>(v)));
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kAltKeyStateCount));
  EXPECT_EQ(getStrValue(eAltKeyState::None), "None");
  EXPECT_EQ(getStrValue(eAltKeyState::Alt_Shift), "Alt_Shift");
  EXPECT_EQ(getStrValue(eAltKeyState::Meta_Shift), "Meta_Shift");
  EXPECT_EQ(getStrValue(eAltKeyState::Windows_Ctrl_Shift), "Windows_Ctrl_Shift");
}

TEST(RdEvent, MouseEventWireTexts) {
  const struct {
    eRdcMouseEvent event;
    int32_t value;
    const char* wire;
    const char* name;
  } cases[] = {
      {eRdcMouseEvent::Move, 1, "MOVE", "Move"},
      {eRdcMouseEvent::LeftUp, 2, "LEFTUP", "LeftUp"},
      {eRdcMouseEvent::LeftDown, 3, "LEFTDOWN", "LeftDown"},
      {eRdcMouseEvent::RightUp, 4, "RIGHTUP", "RightUp"},
      {eRdcMouseEvent::RightDown, 5, "RIGHTDOWN", "RightDown"},
      {eRdcMouseEvent::WheelUp, 6, "WHEELUP", "WheelUp"},
      {eRdcMouseEvent::WheelDown, 7, "WHEELDOWN", "WheelDown"},
      {eRdcMouseEvent::Wheel, 8, "WHEEL", "Wheel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GeteRdcMouseEventFromConst(c.wire), c.event) << c.wire;
    EXPECT_EQ(getWireText(c.event), c.wire);
    EXPECT_EQ(getStrValue(c.event), c.name);
    EXPECT_EQ(getValue(c.event), c.value);
    EXPECT_EQ(GeteRdcMouseEvent(c.value), c.event);
  }
  for (const char* other : {"", "move", "Move", "LEFT_UP", "LEFT UP", " MOVE", "MOVE ", "WHEELS",
                            "NONE", "0"}) {
    EXPECT_EQ(GeteRdcMouseEventFromConst(other), eRdcMouseEvent::None) << other;
  }
  for (int32_t v : {0, 9, -1, INT32_MIN}) EXPECT_EQ(GeteRdcMouseEvent(v), eRdcMouseEvent::None);
  EXPECT_EQ(getWireText(eRdcMouseEvent::None), "");
}

TEST(RdEvent, WheelDirectionTakesNinetyDegreesAsOneNotch) {
  const struct {
    int32_t delta;
    int32_t notches;
  } cases[] = {{90, -1}, {-90, 1}, {180, 180}, {0, 0}, {-1, -1}, {3, 3}};
  for (const auto& c : cases) {
    RdcMouseEvent event;
    event.setWheelDirection(c.delta);
    EXPECT_EQ(event.WheelDirection(), c.notches) << c.delta;
  }
}

TEST(RdEvent, NewRecordsHoldTheDefaults) {
  const RdcMouseEvent mouse;
  EXPECT_EQ(mouse.X(), 0);
  EXPECT_EQ(mouse.Y(), 0);
  EXPECT_EQ(mouse.WheelDirection(), 0);
  EXPECT_EQ(mouse.AltKeyState(), eAltKeyState::None);
  EXPECT_FALSE(mouse.EventType().has_value());

  const RdcKeyboardEvent keyboard;
  EXPECT_EQ(keyboard.Character(), "");
  EXPECT_EQ(keyboard.AltKeyState(), eAltKeyState::None);

  const RdpEvent pointer;
  EXPECT_EQ(pointer.X(), 0);
  EXPECT_EQ(pointer.Y(), 0);
}

TEST(RdEvent, ClearForgetsActionAndModifiersButKeepsData) {
  RdcMouseEvent mouse;
  mouse.setX(5);
  mouse.setEventType(eRdcMouseEvent::LeftDown);
  mouse.setAltKeyState(eAltKeyState::Ctrl);
  mouse.Clear();
  EXPECT_FALSE(mouse.EventType().has_value());
  EXPECT_FALSE(mouse.AltKeyState().has_value());
  EXPECT_EQ(mouse.X(), 5);

  RdcKeyboardEvent keyboard;
  keyboard.setCharacter("a");
  keyboard.setAltKeyState(eAltKeyState::Shift);
  keyboard.Clear();
  EXPECT_EQ(keyboard.Character(), "a");
  EXPECT_FALSE(keyboard.AltKeyState().has_value());

  RdpEvent pointer;
  pointer.setX(7);
  pointer.Clear();
  EXPECT_EQ(pointer.X(), 7);
}

TEST(RdEvent, CopyOfAMouseRecordIsIndependent) {
  RdcMouseEvent original;
  original.setEventType(eRdcMouseEvent::Wheel);
  original.setWheelDirection(90);
  RdcMouseEvent copy = original;
  original.Clear();
  EXPECT_EQ(copy.EventType(), eRdcMouseEvent::Wheel);
  EXPECT_EQ(copy.WheelDirection(), -1);
}

}  // namespace
}  // namespace qln
