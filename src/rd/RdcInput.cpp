#include "rd/RdcInput.h"

#include <stdexcept>

#include "platform/InputKeys.h"
#include "rd/RdcTokens.h"

namespace qln {
namespace {

// A record's modifiers named one by one; Meta and Windows are both the system key (Command on
// macOS, the Windows key elsewhere).
struct ModifierSet {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool system = false;
  bool altGraph = false;
};

ModifierSet ModifiersOf(eAltKeyState state) {
  using S = eAltKeyState;
  switch (state) {
    case S::None: return {};
    case S::Ctrl: return {.ctrl = true};
    case S::Ctrl_Alt: return {.ctrl = true, .alt = true};
    case S::Ctrl_Shift: return {.ctrl = true, .shift = true};
    case S::Ctrl_Shift_Alt: return {.ctrl = true, .alt = true, .shift = true};
    case S::Alt_Shift: return {.alt = true, .shift = true};
    case S::Alt: return {.alt = true};
    case S::Shift: return {.shift = true};
    case S::AltChar: return {.altGraph = true};
    case S::Meta:
    case S::Windows: return {.system = true};
    case S::Meta_Ctrl:
    case S::Windows_Ctrl: return {.ctrl = true, .system = true};
    case S::Meta_Ctrl_Alt:
    case S::Windows_Ctrl_Alt: return {.ctrl = true, .alt = true, .system = true};
    case S::Meta_Ctrl_Alt_Shift:
    case S::Windows_Ctrl_Alt_Shift:
      return {.ctrl = true, .alt = true, .shift = true, .system = true};
    case S::Meta_Alt:
    case S::Windows_Alt: return {.alt = true, .system = true};
    case S::Meta_Alt_Shift:
    case S::Windows_Alt_Shift: return {.alt = true, .shift = true, .system = true};
    case S::Meta_Ctrl_Shift:
    case S::Windows_Ctrl_Shift: return {.ctrl = true, .shift = true, .system = true};
    case S::Meta_Shift:
    case S::Windows_Shift: return {.shift = true, .system = true};
  }
  return {};
}

bool IsAlphaNumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The key of a letter is that of its upper-case form; digits are their own code.
int KeyCodeOf(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// Never the text itself: what the remote participant types, and what the clipboard holds, may
// be a password.
std::string Describe(const std::optional<std::string>& text) {
  if (!text) return "(no text)";
  return "(" + std::to_string(text->size()) + " bytes)";
}

}  // namespace

// Holds a record's modifier keys for as long as it lives: pressed in order on construction,
// released in reverse on destruction, even when the record's action failed in between. A
// failed press or release is logged and the others go on. For a keyboard record a Shift press
// switches Num Lock off first (with Num Lock on, Shift turns the keypad keys into navigation
// keys on Windows and X11), and the release puts Num Lock back as it was.
class RdcInput::HeldModifiers {
 public:
  HeldModifiers(RdcInput& input, std::optional<eAltKeyState> state, bool keyboardRecord)
      : input_(input), keyboardRecord_(keyboardRecord) {
    for (const int key : ModifierKeys(state.value_or(eAltKeyState::None), input_.isMac_)) {
      if (key == vk::kShift) SuspendNumLock();
      try {
        input_.robot().PressKey(key);
        pressed_.push_back(key);
      } catch (...) {
        input_.log_->error("Error keyPress {}", key);
        input_.log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
      }
    }
  }

  ~HeldModifiers() {
    for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) {
      try {
        input_.robot().ReleaseKey(*it);
      } catch (...) {
        input_.log_->error("Error keyRelease {}", *it);
        input_.log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
      }
    }
    if (numLockSuspended_) SetNumLock(true);
  }

  HeldModifiers(const HeldModifiers&) = delete;
  HeldModifiers& operator=(const HeldModifiers&) = delete;

 private:
  void SuspendNumLock() {
    if (!keyboardRecord_ || input_.isMac_) return;
    try {
      if (!input_.robot().IsNumLockOn()) return;
    } catch (...) {
      // Unknown state: better left as it is than guessed.
      input_.log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
      return;
    }
    numLockSuspended_ = SetNumLock(false);
  }

  bool SetNumLock(bool on) {
    try {
      input_.robot().SetNumLock(on);
      return true;
    } catch (...) {
      input_.log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
      return false;
    }
  }

  RdcInput& input_;
  bool keyboardRecord_;
  std::vector<int> pressed_;
  bool numLockSuspended_ = false;
};

RdcInput::RdcInput(std::shared_ptr<IInputSynthesis> robot, std::shared_ptr<IClipboard> clipboard,
                   bool isMac, Hooks hooks)
    : robot_(std::move(robot)),
      clipboard_(std::move(clipboard)),
      isMac_(isMac),
      hooks_(std::move(hooks)),
      log_(QlnLogger::GetLogger("Rdc")),
      position_(hooks_.sharedScreen, log_) {}

std::vector<int> RdcInput::ModifierKeys(eAltKeyState state, bool isMac) {
  const ModifierSet set = ModifiersOf(state);
  std::vector<int> keys;
  if (set.ctrl) keys.push_back(vk::kControl);
  if (set.alt) keys.push_back(vk::kAlt);
  if (set.shift) keys.push_back(vk::kShift);
  if (set.system) keys.push_back(isMac ? vk::kMeta : vk::kWindows);
  if (set.altGraph) keys.push_back(vk::kAltGraph);
  return keys;
}

std::optional<RdcInput::ButtonAction> RdcInput::ButtonActionOf(
    std::optional<eRdcMouseEvent> action) {
  if (!action) return std::nullopt;
  switch (*action) {
    case eRdcMouseEvent::LeftDown: return ButtonAction{MouseButton::Left, true};
    case eRdcMouseEvent::LeftUp: return ButtonAction{MouseButton::Left, false};
    case eRdcMouseEvent::RightDown: return ButtonAction{MouseButton::Right, true};
    case eRdcMouseEvent::RightUp: return ButtonAction{MouseButton::Right, false};
    // The middle button is pressed and released by the wheel's own actions.
    case eRdcMouseEvent::WheelDown: return ButtonAction{MouseButton::Middle, true};
    case eRdcMouseEvent::WheelUp: return ButtonAction{MouseButton::Middle, false};
    default: return std::nullopt;
  }
}

IInputSynthesis& RdcInput::robot() {
  if (!robot_) throw std::runtime_error("No input synthesis on this desktop");
  return *robot_;
}

void RdcInput::doRdcMouseEvent(const RdcMouseEvent& event) {
  HeldModifiers modifiers(*this, event.AltKeyState(), /*keyboardRecord=*/false);
  const auto button = ButtonActionOf(event.EventType());
  try {
    const ScreenPoint target = Target(event);
    if (hooks_.pointerTarget) hooks_.pointerTarget(target);
    // The move comes first for every action: a click lands where the remote pointer is.
    robot().MovePointer(target);
  } catch (...) {
    // A release still goes through, where the pointer stands: the button must not stay down.
    if (button && !button->press) robot().ReleaseButton(button->button);
    throw;
  }
  if (button) {
    if (button->press) {
      robot().PressButton(button->button);
    } else {
      robot().ReleaseButton(button->button);
    }
  } else if (event.EventType() == eRdcMouseEvent::Wheel) {
    TurnWheel(event.WheelDirection());
  }
}

// The record's position, kept on the shared screen (and on the desktop): the participant sees
// no other screen, and the server's coordinates are not trusted.
ScreenPoint RdcInput::Target(const RdcMouseEvent& event) {
  return position_.Keep({event.X(), event.Y()}, robot().DesktopBounds());
}

void RdcInput::TurnWheel(int notches) {
  if (notches == 0) return;
  if (notches > kMaxWheelNotches || notches < -kMaxWheelNotches) {
    log_->warn("Wheel event of {} notches cut to {}", notches, kMaxWheelNotches);
    notches = notches > 0 ? kMaxWheelNotches : -kMaxWheelNotches;
  }
  robot().TurnWheel(notches);
}

void RdcInput::doRdcKeyboardEvent(const RdcKeyboardEvent& event) {
  const std::string& text = event.Character();
  const auto state = event.AltKeyState().value_or(eAltKeyState::None);
  if (text.empty()) {
    if (state == eAltKeyState::None) {
      log_->debug("Keyboard event without text or modifier ignored");
      return;
    }
    // A modifier pressed alone.
    HeldModifiers modifiers(*this, state, /*keyboardRecord=*/true);
    return;
  }
  if (isMapCode(text)) {
    const auto keyCode = doMapCode(text);
    if (!keyCode) {
      log_->warn("Keyboard event with an unknown key token {} ignored", Describe(text));
      return;
    }
    HeldModifiers modifiers(*this, state, /*keyboardRecord=*/true);
    keyboardPressRelease(*keyCode);
    return;
  }
  if (IsAlphaNumeric(text.front())) {
    // By key, so that the case follows the remote's Shift and the sharer's Caps Lock; only
    // the first character counts.
    HeldModifiers modifiers(*this, state, /*keyboardRecord=*/true);
    keyboardPressRelease(KeyCodeOf(text.front()));
    return;
  }
  PasteText(text);
}

void RdcInput::keyboardPressRelease(int keyCode) {
  robot().PressKey(keyCode);
  robot().ReleaseKey(keyCode);
}

int RdcInput::getCopyKeyCodeByOs() const { return isMac_ ? vk::kMeta : vk::kControl; }

// Text no key stroke can type goes through the clipboard: put it there, check that it is
// there, paste it, and put back what the clipboard held before. The record's modifiers are
// not pressed: they would change the paste keys.
void RdcInput::PasteText(const std::string& text) {
  if (!clipboard_) throw std::runtime_error("No clipboard to paste through");
  std::optional<ClipboardContent> saved;
  try {
    saved = clipboard_->Save();
    if (!saved) log_->error("Cannot read the clipboard");
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
  try {
    if (!clipboard_->SetText(text)) {
      log_->error("Cannot put the text on the clipboard");
    } else if (const auto back = clipboard_->Text(); back != text) {
      // Another program took the clipboard in between.
      log_->debug("Invalid clipboard Data : {}", Describe(back));
    } else {
      const auto fetchesBefore = clipboard_->Fetches();
      PressPasteKeys();
      WaitForPasteTarget(fetchesBefore);
    }
  } catch (...) {
    RestoreClipboard(saved);
    throw;
  }
  RestoreClipboard(saved);
}

void RdcInput::PressPasteKeys() {
  const int modifier = getCopyKeyCodeByOs();
  robot().PressKey(modifier);
  try {
    keyboardPressRelease(vk::kV);
  } catch (...) {
    robot().ReleaseKey(modifier);
    throw;
  }
  robot().ReleaseKey(modifier);
}

// The clipboard goes back only once the target has had the text: after the least pause, until
// the clipboard saw the content fetched, within the bound. The bound is counted in pauses, not
// read from a clock: a worker that the machine's load holds up waits longer, never shorter.
void RdcInput::WaitForPasteTarget(std::optional<std::uint64_t> fetchesBefore) {
  if (!hooks_.pause) return;
  if (!hooks_.pause(kPasteDelay) || !fetchesBefore) return;
  const auto fetched = [&] {
    const auto now = clipboard_->Fetches();
    return !now || *now != *fetchesBefore;
  };
  for (auto waited = kPasteDelay; !fetched(); waited += kPasteFetchPoll) {
    if (waited >= kPasteFetchLimit) {
      log_->debug("The paste target did not fetch the text within {} ms", kPasteFetchLimit.count());
      return;
    }
    if (!hooks_.pause(kPasteFetchPoll)) return;
  }
}

// What could not be read is replaced by an empty clipboard: the pasted text (which may be a
// password) is not left behind.
void RdcInput::RestoreClipboard(const std::optional<ClipboardContent>& saved) {
  try {
    if (!clipboard_->RestoreIfUnchanged(saved.value_or(ClipboardContent{}))) {
      log_->debug("Clipboard changed by another program, not restored");
    }
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

}  // namespace qln
