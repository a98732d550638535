#include "platform/linux/XcbInputSynthesis.h"

#include <algorithm>
#include <stdexcept>

#include <xcb/xtest.h>

#include "platform/SynthesizedInput.h"
#include "platform/linux/XkbKeymap.h"

namespace qln {
namespace {

constexpr xcb_keysym_t kNoSymbol = 0;
constexpr xcb_keysym_t kNumLockKeysym = 0xff7f;

// Core pointer buttons: 1 left, 2 middle, 3 right; the wheel is 4 (up) and 5 (down).
constexpr uint8_t kWheelUpButton = 4;
constexpr uint8_t kWheelDownButton = 5;

uint8_t XButton(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return 1;
    case MouseButton::Middle: return 2;
    case MouseButton::Right: return 3;
  }
  return 1;
}

// The XKB keyboard group in bits 13 and 14 of the core state.
int GroupOf(uint16_t state) { return (state >> 13) & 3; }

// The core map's first column of each of the first two groups (group 1 levels 1 and 2, then
// group 2 levels 1 and 2); other groups have no fixed place there.
std::optional<int> FirstLevelColumn(int group) {
  if (group == 0) return 0;
  if (group == 1) return 2;
  return std::nullopt;
}

bool IsLatinLowerCase(xcb_keysym_t keysym) { return keysym >= 'a' && keysym <= 'z'; }

// Shift_L to Hyper_R, ISO_Level3_Shift (Alt Graph) and Mode_switch.
bool IsModifierKeysym(xcb_keysym_t keysym) {
  return (keysym >= 0xffe1 && keysym <= 0xffee) || keysym == 0xfe03 || keysym == 0xff7e;
}

xcb_keysym_t KeysymOf(int keyCode) {
  const xcb_keysym_t keysym = X11KeysymOf(keyCode);
  if (keysym == kNoSymbol) {
    throw std::invalid_argument("No X key for key code " + std::to_string(keyCode));
  }
  return keysym;
}

}  // namespace

XcbInputSynthesis::XcbInputSynthesis(const std::string& displayName)
    : log_(QlnLogger::GetLogger("XcbInputSynthesis")),
      displayName_(displayName),
      connection_(displayName) {
  const xcb_query_extension_reply_t* xtest =
      xcb_get_extension_data(connection_.get(), &xcb_test_id);
  if (!xtest || !xtest->present) {
    throw std::runtime_error("The X display offers no XTEST extension: no input synthesis");
  }
  LoadKeymap();
  endOfProcess_ = std::make_unique<HeldInputRegistration>([this] {
    std::lock_guard lock(mutex_);
    GiveBackLocked();
  });
}

XcbInputSynthesis::~XcbInputSynthesis() {
  // Given back while still registered: a process's end that comes meanwhile waits for this
  // give-back rather than ending the process halfway through it.
  {
    std::lock_guard lock(mutex_);
    GiveBackLocked();
  }
  // Then out of the registry, which waits for a give-back of the process's end that runs now.
  endOfProcess_.reset();
}

void XcbInputSynthesis::GiveBackLocked() {
  if (givenBack_) return;
  givenBack_ = true;
  xcb_connection_t* c = connection_.get();
  try {
    for (const auto& [keyCode, keycode] : pressed_) SendFake(XCB_KEY_RELEASE, keycode);
    for (const uint8_t button : buttonsDown_) SendFake(XCB_BUTTON_RELEASE, button);
    pressed_.clear();
    buttonsDown_.clear();
    FollowMappingChanges();
    for (const auto& [keysym, keycode] : spareMapped_) {
      if (SymAt(keycode, 0) != keysym) continue;  // the layout changed under us: not ours
      const std::vector<xcb_keysym_t> empty(static_cast<size_t>(keysymsPerKeycode_), kNoSymbol);
      xcb_change_keyboard_mapping(c, 1, keycode, static_cast<uint8_t>(keysymsPerKeycode_),
                                  empty.data());
    }
    spareMapped_.clear();
    connection_.RoundTrip();
  } catch (const std::exception& e) {
    log_->warn("Cannot put the keyboard and mouse back as they were: {}", e.what());
  }
}

ScreenRect XcbInputSynthesis::DesktopBounds() {
  std::lock_guard lock(mutex_);
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, connection_.root()), nullptr));
  if (!geometry) throw std::runtime_error("Cannot read the size of the X root window");
  return {0, 0, geometry->width, geometry->height};
}

void XcbInputSynthesis::MovePointer(ScreenPoint position) {
  std::lock_guard lock(mutex_);
  // Detail 0: the coordinates are absolute, on the root window.
  Fake(XCB_MOTION_NOTIFY, 0, ToInt16(position.x), ToInt16(position.y));
}

void XcbInputSynthesis::PressButton(MouseButton button) {
  std::lock_guard lock(mutex_);
  // Held from the moment it is tried: releasing a button that is up does no harm.
  buttonsDown_.insert(XButton(button));
  Fake(XCB_BUTTON_PRESS, XButton(button));
}

void XcbInputSynthesis::ReleaseButton(MouseButton button) {
  std::lock_guard lock(mutex_);
  Fake(XCB_BUTTON_RELEASE, XButton(button));
  buttonsDown_.erase(XButton(button));
}

void XcbInputSynthesis::TurnWheel(int notches) {
  std::lock_guard lock(mutex_);
  const uint8_t button = notches < 0 ? kWheelUpButton : kWheelDownButton;
  for (int i = 0; i < std::abs(notches); ++i) {
    Fake(XCB_BUTTON_PRESS, button);
    Fake(XCB_BUTTON_RELEASE, button);
  }
}

void XcbInputSynthesis::PressKey(int keyCode) {
  const xcb_keysym_t keysym = KeysymOf(keyCode);
  std::lock_guard lock(mutex_);
  const auto keycode = KeycodeOf(keysym);
  if (!keycode) {
    log_->warn("No key for keysym 0x{:x} and no spare keycode to map it to: key {} skipped",
               keysym, keyCode);
    return;
  }
  Fake(XCB_KEY_PRESS, *keycode);
  pressed_[keyCode] = *keycode;
}

void XcbInputSynthesis::ReleaseKey(int keyCode) {
  const xcb_keysym_t keysym = KeysymOf(keyCode);
  std::lock_guard lock(mutex_);
  std::optional<xcb_keycode_t> keycode;
  if (const auto it = pressed_.find(keyCode); it != pressed_.end()) {
    keycode = it->second;
    pressed_.erase(it);
  } else {
    keycode = AnyKeycodeOf(keysym);
  }
  if (keycode) Fake(XCB_KEY_RELEASE, *keycode);
}

bool XcbInputSynthesis::IsNumLockOn() {
  std::lock_guard lock(mutex_);
  return (CoreState() & NumLockMask()) != 0;
}

// Num Lock is switched by its own key, as the user would: the layout's action on that key
// locks or unlocks the modifier, and the keyboard's light follows.
void XcbInputSynthesis::SetNumLock(bool on) {
  std::lock_guard lock(mutex_);
  const uint16_t mask = NumLockMask();
  if (((CoreState() & mask) != 0) == on) return;
  const auto keycode = AnyKeycodeOf(kNumLockKeysym);
  if (!keycode) throw std::runtime_error("The keyboard layout has no Num Lock key");
  Fake(XCB_KEY_PRESS, *keycode);
  Fake(XCB_KEY_RELEASE, *keycode);
  if (((CoreState() & mask) != 0) != on) throw std::runtime_error("Num Lock did not switch");
}

void XcbInputSynthesis::Fake(uint8_t type, uint8_t detail, int16_t x, int16_t y) {
  RefuseOnceGivenBack();
  SendFake(type, detail, x, y);
}

// Given back at the process's end: nothing may go down or be mapped again before it is gone.
void XcbInputSynthesis::RefuseOnceGivenBack() const {
  if (givenBack_) throw std::runtime_error("The input synthesis has ended");
}

void XcbInputSynthesis::SendFake(uint8_t type, uint8_t detail, int16_t x, int16_t y) {
  // Noted before it is sent: the hook may see the event before the request's answer is back.
  if (type == XCB_KEY_RELEASE) {
    SynthesizedInputLedger::Process().Note(SynthesizedInputLedger::Kind::KeyRelease, detail);
  } else if (type == XCB_BUTTON_PRESS) {
    SynthesizedInputLedger::Process().Note(SynthesizedInputLedger::Kind::ButtonPress, detail);
  }
  Check(xcb_test_fake_input_checked(connection_.get(), type, detail, XCB_CURRENT_TIME,
                                    connection_.root(), x, y, 0),
        "XTEST event");
}

void XcbInputSynthesis::Check(xcb_void_cookie_t cookie, const char* what) {
  XcbReply<xcb_generic_error_t> error(xcb_request_check(connection_.get(), cookie));
  if (error) {
    throw std::runtime_error(std::string("The X server refused the ") + what + " (error " +
                             std::to_string(error->error_code) + ")");
  }
  if (xcb_connection_has_error(connection_.get())) {
    throw std::runtime_error("The connection to the X display is broken");
  }
}

// A layout switch (setxkbmap, a desktop's layout menu) sends every client a MappingNotify: the
// next key looks up the new map.
void XcbInputSynthesis::FollowMappingChanges() {
  bool changed = false;
  while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_.get())) {
    XcbReply<xcb_generic_event_t> event(raw);
    if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_mapping_notify_event_t*>(raw);
      changed = changed || notify->request != XCB_MAPPING_POINTER;
    }
  }
  if (changed) LoadKeymap();
}

void XcbInputSynthesis::LoadKeymap() {
  xcb_connection_t* c = connection_.get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  minKeycode_ = setup->min_keycode;
  maxKeycode_ = setup->max_keycode;
  const auto count = static_cast<uint8_t>(maxKeycode_ - minKeycode_ + 1);
  XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, minKeycode_, count), nullptr));
  if (!reply) throw std::runtime_error("Cannot read the X keyboard map");
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
  keysymsPerKeycode_ = reply->keysyms_per_keycode;
  keymap_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
}

xcb_keysym_t XcbInputSynthesis::SymAt(xcb_keycode_t keycode, int column) const {
  if (keycode < minKeycode_ || column >= keysymsPerKeycode_) return kNoSymbol;
  const size_t at = static_cast<size_t>(keycode - minKeycode_) * keysymsPerKeycode_ + column;
  return at < keymap_.size() ? keymap_[at] : kNoSymbol;
}

uint16_t XcbInputSynthesis::CoreState() {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_.root()), nullptr));
  if (!pointer) throw std::runtime_error("Cannot read the keyboard state of the X display");
  return pointer->mask;
}

// The keycode whose first level, in the keyboard group in use, gives the keysym: pressing it
// without modifiers types exactly that keysym (a letter's case then follows Shift and Caps
// Lock). Otherwise a spare keycode is mapped to it.
std::optional<xcb_keycode_t> XcbInputSynthesis::KeycodeOf(xcb_keysym_t keysym) {
  FollowMappingChanges();
  // A modifier goes down on a key of the modifier map: only there does it change the state the
  // next key is read with (a spare keycode carrying Control_L would leave Ctrl+C a bare "c").
  if (IsModifierKeysym(keysym)) {
    if (const auto keycode = ModifierKeycodeOf(keysym)) return keycode;
  }
  const int group = GroupOf(CoreState());
  if (const auto column = FirstLevelColumn(group)) {
    for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
      const auto k = static_cast<xcb_keycode_t>(keycode);
      const xcb_keysym_t atColumn = SymAt(k, *column);
      // A key of one group gives its symbols in every group.
      if (atColumn == keysym || (atColumn == kNoSymbol && SymAt(k, 0) == keysym)) {
        return k;
      }
    }
  } else if (const auto keycode = XkbKeycodeOf(keysym, group)) {
    return keycode;
  }
  return SpareKeycodeFor(keysym);
}

// The third and fourth groups have no fixed columns in the core map: XKB's own map tells. It
// is read afresh for each key, on a connection of its own (XKB turned on there changes which
// mapping notifications that connection gets), so that it is never older than the layout.
std::optional<xcb_keycode_t> XcbInputSynthesis::XkbKeycodeOf(xcb_keysym_t keysym, int group) {
  try {
    if (!xkbConnection_) xkbConnection_ = std::make_unique<XcbConnection>(displayName_);
    return XkbKeymap::Read(xkbConnection_->get()).KeycodeOf(keysym, group);
  } catch (const std::exception& e) {
    xkbConnection_.reset();
    if (!xkbUnreadableLogged_) {
      log_->warn("Cannot read the layouts beyond the second, keys go through spare keycodes: {}",
                 e.what());
      xkbUnreadableLogged_ = true;
    }
    return std::nullopt;
  }
}

std::optional<xcb_keycode_t> XcbInputSynthesis::ModifierKeycodeOf(xcb_keysym_t keysym) {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_get_modifier_mapping_reply_t> reply(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!reply) return std::nullopt;
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
  const int length = xcb_get_modifier_mapping_keycodes_length(reply.get());
  for (int i = 0; i < length; ++i) {
    if (keycodes[i] == 0) continue;
    for (int column = 0; column < keysymsPerKeycode_; ++column) {
      if (SymAt(keycodes[i], column) == keysym) return keycodes[i];
    }
  }
  return std::nullopt;
}

std::optional<xcb_keycode_t> XcbInputSynthesis::AnyKeycodeOf(xcb_keysym_t keysym) const {
  for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
    for (int column = 0; column < keysymsPerKeycode_; ++column) {
      if (SymAt(static_cast<xcb_keycode_t>(keycode), column) == keysym) {
        return static_cast<xcb_keycode_t>(keycode);
      }
    }
  }
  return std::nullopt;
}

// Spare keycodes are those without any symbol, and those we mapped ourselves; they are taken
// in turn, so that a mapping stays in place for a while after its stroke: the program that
// receives the key may read the map only then.
std::optional<xcb_keycode_t> XcbInputSynthesis::SpareKeycodeFor(xcb_keysym_t keysym) {
  if (const auto it = spareMapped_.find(keysym);
      it != spareMapped_.end() && SymAt(it->second, 0) == keysym) {
    return it->second;
  }
  std::vector<xcb_keycode_t> spares;
  for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
    const auto k = static_cast<xcb_keycode_t>(keycode);
    bool empty = true;
    for (int column = 0; column < keysymsPerKeycode_ && empty; ++column) {
      empty = SymAt(k, column) == kNoSymbol;
    }
    const bool ours = std::any_of(spareMapped_.begin(), spareMapped_.end(), [&](const auto& m) {
      return m.second == k && SymAt(k, 0) == m.first;
    });
    if (empty || ours) spares.push_back(k);
  }
  if (spares.empty()) return std::nullopt;
  const xcb_keycode_t keycode = spares[nextSpare_++ % spares.size()];
  std::erase_if(spareMapped_, [&](const auto& m) { return m.second == keycode; });
  MapKeycode(keycode, keysym);
  spareMapped_[keysym] = keycode;
  return keycode;
}

void XcbInputSynthesis::MapKeycode(xcb_keycode_t keycode, xcb_keysym_t keysym) {
  RefuseOnceGivenBack();
  std::vector<xcb_keysym_t> row(static_cast<size_t>(keysymsPerKeycode_), kNoSymbol);
  if (!row.empty()) row[0] = keysym;
  // A letter keeps its upper case on the second level, so Shift and Caps Lock still work.
  if (row.size() > 1 && IsLatinLowerCase(keysym)) row[1] = keysym - 'a' + 'A';
  Check(xcb_change_keyboard_mapping_checked(connection_.get(), 1, keycode,
                                            static_cast<uint8_t>(keysymsPerKeycode_), row.data()),
        "keyboard map change");
  const size_t at = static_cast<size_t>(keycode - minKeycode_) * keysymsPerKeycode_;
  std::copy(row.begin(), row.end(), keymap_.begin() + static_cast<std::ptrdiff_t>(at));
}

uint16_t XcbInputSynthesis::NumLockMask() {
  xcb_connection_t* c = connection_.get();
  const auto numLock = AnyKeycodeOf(kNumLockKeysym);
  XcbReply<xcb_get_modifier_mapping_reply_t> reply(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (numLock && reply) {
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < perModifier; ++i) {
        if (keycodes[modifier * perModifier + i] == *numLock) return uint16_t(1u << modifier);
      }
    }
  }
  return XCB_MOD_MASK_2;  // where every common layout puts it
}

}  // namespace qln
