#pragma once
// Remote events: what a remote participant's mouse, keyboard and laser pointer send through the
// server. The connection builds one record per server call and hands it on to a manager.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qln {

// The modifier keys the remote participant holds; the server sends the value as the text of an
// integer. The value equals the position.
enum class eAltKeyState : int32_t {
  None = 0,
  Ctrl,
  Ctrl_Alt,
  Ctrl_Shift,
  Ctrl_Shift_Alt,
  Alt_Shift,
  Alt,
  Shift,
  AltChar,
  Meta,
  Meta_Ctrl,
  Meta_Ctrl_Alt,
  Meta_Ctrl_Alt_Shift,
  Meta_Alt,
  Meta_Alt_Shift,
  Meta_Ctrl_Shift,
  Meta_Shift,
  Windows,
  Windows_Ctrl,
  Windows_Ctrl_Alt,
  Windows_Ctrl_Alt_Shift,
  Windows_Alt,
  Windows_Alt_Shift,
  Windows_Ctrl_Shift,
  Windows_Shift,
};
inline constexpr int32_t kAltKeyStateCount = 25;

// 1 to 24 give the constant with that value; anything else None.
eAltKeyState GeteAltKeyState(int32_t value);
inline int32_t getValue(eAltKeyState state) { return static_cast<int32_t>(state); }
// The constant's name, e.g. "Ctrl_Shift_Alt".
std::string_view getStrValue(eAltKeyState state);

// The remote mouse action. The value equals the position.
enum class eRdcMouseEvent : int32_t {
  None = 0,   // move only
  Move,       // "MOVE"
  LeftUp,     // "LEFTUP"
  LeftDown,   // "LEFTDOWN"
  RightUp,    // "RIGHTUP"
  RightDown,  // "RIGHTDOWN"
  WheelUp,    // "WHEELUP": releases the middle button
  WheelDown,  // "WHEELDOWN": presses the middle button
  Wheel,      // "WHEEL": turns the wheel by the record's notches
};

// The exact, case-sensitive wire text of the call's "event" entry; any other text gives None.
eRdcMouseEvent GeteRdcMouseEventFromConst(std::string_view wireText);
// 1 to 8 give the constant with that value; anything else None.
eRdcMouseEvent GeteRdcMouseEvent(int32_t value);
inline int32_t getValue(eRdcMouseEvent event) { return static_cast<int32_t>(event); }
// The constant's name, e.g. "LeftDown".
std::string_view getStrValue(eRdcMouseEvent event);
// What the server sends for the constant, e.g. "LEFTDOWN"; empty for None.
std::string_view getWireText(eRdcMouseEvent event);

// What every remote-control record carries besides its action: the modifiers held with it.
class RdcModifiers {
 public:
  // Unset only after Clear.
  std::optional<eAltKeyState> AltKeyState() const { return altKeyState_; }
  void setAltKeyState(std::optional<eAltKeyState> state) { altKeyState_ = state; }
  void Clear() { altKeyState_.reset(); }

 protected:
  // Only as part of a record: a bare modifier state is no record.
  RdcModifiers() = default;

 private:
  std::optional<eAltKeyState> altKeyState_ = eAltKeyState::None;
};

class RdcMouseEvent : public RdcModifiers {
 public:
  // Forgets the action and the modifiers: a cleared mouse record has no action any more, so a
  // manager never executes it.
  void Clear() {
    RdcModifiers::Clear();
    eventType_.reset();
  }
  // Unset when the call named no action, and after Clear.
  std::optional<eRdcMouseEvent> EventType() const { return eventType_; }
  int32_t WheelDirection() const { return wheelDirection_; }
  int32_t X() const { return x_; }
  int32_t Y() const { return y_; }
  void setEventType(std::optional<eRdcMouseEvent> type) { eventType_ = type; }
  // The server speaks of the wheel in degrees of one notch: 90 is one notch up (-1), -90 one
  // notch down (1); any other value is taken as a notch count.
  void setWheelDirection(int32_t delta);
  void setX(int32_t x) { x_ = x; }
  void setY(int32_t y) { y_ = y; }

 private:
  int32_t x_ = 0;  // desktop pixels, already shifted by the captured screen's origin
  int32_t y_ = 0;
  int32_t wheelDirection_ = 0;  // notches: negative up (away from the user), positive down
  std::optional<eRdcMouseEvent> eventType_;
};

class RdcKeyboardEvent : public RdcModifiers {
 public:
  // One typed text (normally one character) or a special-key token such as "_ENTER_".
  const std::string& Character() const { return character_; }
  void setCharacter(std::string character) { character_ = std::move(character); }

 private:
  std::string character_;
};

// A remote-control record: the server sends mouse and keyboard records through one channel,
// and whoever handles them tells the two apart with std::visit or std::get_if.
using RdcEvent = std::variant<RdcMouseEvent, RdcKeyboardEvent>;

// The laser pointer's position.
class RdpEvent {
 public:
  // A position has nothing to forget: it is all data.
  void Clear() {}
  int32_t X() const { return x_; }
  int32_t Y() const { return y_; }
  void setX(int32_t x) { x_ = x; }
  void setY(int32_t y) { y_ = y; }

 private:
  int32_t x_ = 0;  // desktop pixels, already shifted by the captured screen's origin
  int32_t y_ = 0;
};

}  // namespace qln
