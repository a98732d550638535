// Input synthesis on macOS through Quartz events (CGEvent), posted at the HID level as if the
// user acted. The program needs the Accessibility permission for the events to be delivered.
// Not built here: only the Linux build runs in this repository.
//
// Positions are the desktop's global display coordinates, whose origin is the top-left corner
// of the main display; keys are the ANSI key positions of MacKeyCodeOf. macOS has no Num Lock:
// the state reads off and switching it does nothing.
#include <ApplicationServices/ApplicationServices.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/SynthesizedInput.h"
#include "platform/macos/MacInputSynthesis.h"

namespace qln {
namespace {

struct CFReleaser {
  void operator()(CFTypeRef ref) const {
    if (ref) CFRelease(ref);
  }
};
using EventRef = std::unique_ptr<std::remove_pointer_t<CGEventRef>, CFReleaser>;
using SourceRef = std::unique_ptr<std::remove_pointer_t<CGEventSourceRef>, CFReleaser>;

struct ButtonEvents {
  CGEventType down;
  CGEventType up;
  CGEventType dragged;
  CGMouseButton button;
};

ButtonEvents EventsOf(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return {kCGEventLeftMouseDown, kCGEventLeftMouseUp, kCGEventLeftMouseDragged,
              kCGMouseButtonLeft};
    case MouseButton::Right:
      return {kCGEventRightMouseDown, kCGEventRightMouseUp, kCGEventRightMouseDragged,
              kCGMouseButtonRight};
    case MouseButton::Middle:
      return {kCGEventOtherMouseDown, kCGEventOtherMouseUp, kCGEventOtherMouseDragged,
              kCGMouseButtonCenter};
  }
  return {kCGEventLeftMouseDown, kCGEventLeftMouseUp, kCGEventLeftMouseDragged,
          kCGMouseButtonLeft};
}

// The modifier flag a modifier key holds while down; 0 for other keys.
CGEventFlags FlagOf(int keyCode) {
  switch (keyCode) {
    case vk::kShift: return kCGEventFlagMaskShift;
    case vk::kControl: return kCGEventFlagMaskControl;
    case vk::kAlt:
    case vk::kAltGraph: return kCGEventFlagMaskAlternate;
    case vk::kMeta:
    case vk::kWindows: return kCGEventFlagMaskCommand;
    default: return 0;
  }
}

class MacInputSynthesis final : public IInputSynthesis {
 public:
  MacInputSynthesis() : source_(CGEventSourceCreate(kCGEventSourceStateHIDSystemState)) {
    if (!source_) throw std::runtime_error("Cannot create a Quartz event source");
    // Every event of this source carries our mark, which the global hook leaves out
    // (SynthesizedInput.h).
    CGEventSourceSetUserData(source_.get(), kSynthesizedInputMarker);
  }

  ScreenRect DesktopBounds() override {
    std::array<CGDirectDisplayID, 32> displays{};
    uint32_t count = 0;
    if (CGGetActiveDisplayList(displays.size(), displays.data(), &count) != kCGErrorSuccess ||
        count == 0) {
      throw std::runtime_error("Cannot list the displays");
    }
    CGRect all = CGDisplayBounds(displays[0]);
    for (uint32_t i = 1; i < count; ++i) all = CGRectUnion(all, CGDisplayBounds(displays[i]));
    return {static_cast<int>(all.origin.x), static_cast<int>(all.origin.y),
            static_cast<int>(all.size.width), static_cast<int>(all.size.height)};
  }

  // With a button down the move is a drag, or the programs underneath see no drag at all.
  void MovePointer(ScreenPoint position) override {
    CGEventType type = kCGEventMouseMoved;
    CGMouseButton button = kCGMouseButtonLeft;
    for (const MouseButton held : {MouseButton::Left, MouseButton::Right, MouseButton::Middle}) {
      if (held_[static_cast<size_t>(held)]) {
        type = EventsOf(held).dragged;
        button = EventsOf(held).button;
        break;
      }
    }
    at_ = CGPointMake(position.x, position.y);
    Post(EventRef(CGEventCreateMouseEvent(source_.get(), type, at_, button)), "mouse move");
  }

  void PressButton(MouseButton button) override { Button(button, true); }
  void ReleaseButton(MouseButton button) override { Button(button, false); }

  // Quartz counts lines positive away from the user.
  void TurnWheel(int notches) override {
    Post(EventRef(CGEventCreateScrollWheelEvent(source_.get(), kCGScrollEventUnitLine, 1,
                                                -notches)),
         "wheel turn");
  }

  void PressKey(int keyCode) override { Key(keyCode, true); }
  void ReleaseKey(int keyCode) override { Key(keyCode, false); }

  bool IsNumLockOn() override { return false; }
  void SetNumLock(bool) override {}

 private:
  void Button(MouseButton button, bool press) {
    const ButtonEvents events = EventsOf(button);
    EventRef event(CGEventCreateMouseEvent(source_.get(), press ? events.down : events.up,
                                           CurrentPosition(), events.button));
    Post(std::move(event), press ? "button press" : "button release");
    held_[static_cast<size_t>(button)] = press;
  }

  void Key(int keyCode, bool press) {
    const auto macKey = MacKeyCodeOf(keyCode);
    if (!macKey) {
      throw std::invalid_argument("No macOS key for key code " + std::to_string(keyCode));
    }
    const CGEventFlags flag = FlagOf(keyCode);
    if (flag != 0) flags_ = press ? (flags_ | flag) : (flags_ & ~flag);
    EventRef event(CGEventCreateKeyboardEvent(source_.get(), *macKey, press));
    // Posted key events carry no modifier state of their own: the held modifiers are set on
    // each of them, or Shift and Command would not apply.
    if (event) CGEventSetFlags(event.get(), flags_);
    Post(std::move(event), press ? "key press" : "key release");
  }

  CGPoint CurrentPosition() {
    EventRef now(CGEventCreate(nullptr));
    return now ? CGEventGetLocation(now.get()) : at_;
  }

  static void Post(EventRef event, const char* what) {
    if (!event) throw std::runtime_error(std::string("Cannot create the ") + what + " event");
    CGEventPost(kCGHIDEventTap, event.get());
  }

  SourceRef source_;
  CGPoint at_ = CGPointMake(0, 0);
  std::array<bool, 3> held_{};
  CGEventFlags flags_ = 0;
};

}  // namespace

std::unique_ptr<IInputSynthesis> CreateMacInputSynthesis() {
  return std::make_unique<MacInputSynthesis>();
}

}  // namespace qln
