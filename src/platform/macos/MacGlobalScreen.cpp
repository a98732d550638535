#include "platform/macos/MacGlobalScreen.h"

#include <exception>
#include <utility>

#include "logger/QlnLogger.h"
#include "logger/ThreadName.h"
#include "platform/SynthesizedInput.h"
#include "platform/macos/MacHookEvents.h"

namespace qln {
namespace {

// Presses of every button, the wheel and key releases (Escape).
constexpr CGEventMask kEvents = CGEventMaskBit(kCGEventLeftMouseDown) |
                                CGEventMaskBit(kCGEventRightMouseDown) |
                                CGEventMaskBit(kCGEventOtherMouseDown) |
                                CGEventMaskBit(kCGEventScrollWheel) | CGEventMaskBit(kCGEventKeyUp);

// The run loop waits at most this long before it looks at the stop flag again: a stop that
// arrives just before the loop starts waiting is late by no more.
constexpr CFTimeInterval kStopCheckSeconds = 0.25;

Logger Log() {
  static const Logger log = QlnLogger::GetLogger("GlobalScreen");
  return log;
}

// A session-level tap needs no root rights (a HID-level one does); listening only, it can
// neither delay nor change the events it sees.
CFMachPortRef CreateTap(CGEventTapCallBack callback, void* owner) {
  return CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly,
                          kEvents, callback, owner);
}

// macOS refuses the tap to a program the user has not allowed to monitor input. Asking makes
// macOS show its request once and list the program in the settings, where the user allows it.
NativeHookException PermissionMissing() {
  if (__builtin_available(macOS 10.15, *)) CGRequestListenEventAccess();
  return NativeHookException(
      "macOS refused the event tap: allow Quillon under System Settings, Privacy & Security, "
      "Input Monitoring");
}

}  // namespace

MacGlobalScreen::~MacGlobalScreen() { Shutdown(); }

void MacGlobalScreen::LoadLib() {
  CFMachPortRef probe = CreateTap(&MacGlobalScreen::OnEvent, nullptr);
  if (!probe) throw PermissionMissing();
  CFMachPortInvalidate(probe);
  CFRelease(probe);
}

CGEventRef MacGlobalScreen::OnEvent(CGEventTapProxy, CGEventType type, CGEventRef event,
                                    void* owner) {
  // Nothing may unwind into the window server's callback.
  try {
    if (owner) static_cast<MacGlobalScreen*>(owner)->Handle(type, event);
  } catch (const std::exception& e) {
    Log()->error(QlnLogger::GetStrStackTrace(e));
  } catch (...) {
    Log()->error("The global hook's event could not be handled");
  }
  return event;  // a listen-only tap passes every event on unchanged whatever this returns
}

void MacGlobalScreen::Handle(CGEventType type, CGEventRef event) {
  const auto at = [event] {
    const CGPoint p = CGEventGetLocation(event);
    return std::pair{mac::DesktopPixelOf(p.x), mac::DesktopPixelOf(p.y)};
  };
  const auto press = [&](int64_t quartzButton) {
    if (const int button = mac::ButtonOfQuartzButton(quartzButton); button != 0) {
      const auto [x, y] = at();
      DeliverMousePressed(x, y, button);
    }
  };
  const bool tapSwitchedOff =
      type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput;
  // Our remote control's own events are the participant's, never the sharer's; other programs'
  // posted events count as the sharer's.
  if (!tapSwitchedOff &&
      CGEventGetIntegerValueField(event, kCGEventSourceUserData) == kSynthesizedInputMarker) {
    return;
  }
  switch (type) {
    case kCGEventTapDisabledByTimeout:
    case kCGEventTapDisabledByUserInput:
      // macOS switches a tap off now and then; a tap left off would lose Escape for good.
      if (tap_) CGEventTapEnable(tap_, true);
      break;
    case kCGEventLeftMouseDown: press(0); break;
    case kCGEventRightMouseDown: press(1); break;
    case kCGEventOtherMouseDown:
      press(CGEventGetIntegerValueField(event, kCGMouseEventButtonNumber));
      break;
    case kCGEventScrollWheel: {
      const int rotation = mac::WheelRotationOfQuartzDelta(
          CGEventGetDoubleValueField(event, kCGScrollWheelEventFixedPtDeltaAxis1));
      if (rotation != 0) {
        const auto [x, y] = at();
        DeliverMouseWheelMoved(x, y, rotation);
      }
      break;
    }
    case kCGEventKeyUp:
      DeliverKeyReleased(
          mac::KeyOfQuartzKeyCode(CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode)));
      break;
    default:
      break;
  }
}

// The tap is made on the registering thread, so that a refusal reaches the caller at once; the
// hook's thread only serves it.
void MacGlobalScreen::StartHook() {
  CFMachPortRef tap = CreateTap(&MacGlobalScreen::OnEvent, this);
  if (!tap) throw PermissionMissing();
  CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, tap, 0);
  if (!source) {
    CFMachPortInvalidate(tap);
    CFRelease(tap);
    throw NativeHookException("Cannot attach the event tap to a run loop");
  }
  tap_ = tap;
  source_ = source;
  stopping_ = false;
  ended_ = false;
  thread_ = std::thread([this] { Serve(); });
}

void MacGlobalScreen::Serve() {
  SetCurrentThreadName("GlobalScreen");
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  // StopHook may still stop or wake the loop after this thread has ended.
  CFRetain(loop);
  runLoop_ = loop;
  CFRunLoopAddSource(loop, source_, kCFRunLoopDefaultMode);
  CGEventTapEnable(tap_, true);
  // A stop that comes before the loop waits is seen at the next look at the flag.
  while (!stopping_) {
    // Finished: the loop has no source left, the system has taken the tap away.
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, kStopCheckSeconds, false) ==
        kCFRunLoopRunFinished) {
      if (!stopping_) Log()->error("macOS removed the global hook's event tap");
      break;
    }
  }
  CGEventTapEnable(tap_, false);
  CFRunLoopRemoveSource(loop, source_, kCFRunLoopDefaultMode);
  ended_ = true;
}

void MacGlobalScreen::StopHook() {
  if (thread_.joinable()) {
    stopping_ = true;
    if (CFRunLoopRef loop = runLoop_.load()) {
      CFRunLoopStop(loop);
      CFRunLoopWakeUp(loop);
    }
    thread_.join();
    if (CFRunLoopRef loop = runLoop_.exchange(nullptr)) CFRelease(loop);
  }
  if (source_) {
    CFRunLoopSourceInvalidate(source_);
    CFRelease(source_);
    source_ = nullptr;
  }
  if (tap_) {
    CFMachPortInvalidate(tap_);
    CFRelease(tap_);
    tap_ = nullptr;
  }
  ended_ = true;
}

}  // namespace qln
