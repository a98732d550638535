#pragma once
// The global input hook: the sharer's own mouse presses, wheel turns and key releases, seen
// wherever they happen on the desktop, whichever window has the focus. One implementation per
// platform (linux/ on the X RECORD extension, windows/ on low-level hooks, macos/ on a Quartz
// event tap), all of them on GlobalScreenBase, and a fake for tests.
#include <memory>
#include <stdexcept>

namespace qln {

// The keys the hook tells apart. Each platform recognises Escape its own way (a keysym on X11,
// a virtual-key code on Windows, a key position on macOS): raw key codes differ between
// platforms.
enum class NativeKey { Escape, Other };

// The hook's numbers for mouse buttons.
namespace NativeButton {
inline constexpr int kLeft = 1;
inline constexpr int kRight = 2;
inline constexpr int kMiddle = 3;
// Further buttons (back, forward, ...) count on from 4.
inline constexpr int kFirstExtra = 4;
}  // namespace NativeButton

// What the hook reports, on the hook's own thread. Implementations return quickly (they queue
// the event) and never call the hook back from inside a report.
class INativeInputListener {
 public:
  virtual ~INativeInputListener() = default;
  // A mouse button went down at desktop pixel (x, y); button is one of NativeButton.
  virtual void nativeMousePressed(int x, int y, int button) = 0;
  // The wheel turned at desktop pixel (x, y) by `rotation` notches: negative away from the user
  // (up), positive towards the user (down).
  virtual void nativeMouseWheelMoved(int x, int y, int rotation) = 0;
  // A key was released.
  virtual void nativeKeyReleased(NativeKey key) = 0;
};

// The hook cannot work here; the message says why (no display, no RECORD extension, ...).
class NativeHookException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The hook of the whole process. It runs while at least one listener is registered, so that
// listeners of different owners (an old sharing that unregisters while a new one registers)
// never switch each other's hook off. Every operation is safe from any thread, except from
// inside a listener's report.
class IGlobalScreen {
 public:
  virtual ~IGlobalScreen() = default;
  // The check that the hook, compiled into the program, can work on this desktop (nothing is
  // loaded from files). Throws NativeHookException with the reason.
  virtual void LoadLib() = 0;
  // Adds the listener, starting the hook when it is the first. Throws NativeHookException when
  // the hook cannot start; the listener is then not registered. Registering a registered
  // listener again changes nothing. The hook keeps only a weak reference.
  virtual void registerNativeHook(const std::shared_ptr<INativeInputListener>& listener) = 0;
  // Removes the listener (nothing happens when it is not registered); the hook stops with its
  // last listener. No report to this listener starts after the return; one already under way
  // may still finish.
  virtual void unregisterNativeHook(const INativeInputListener& listener) = 0;
  virtual bool isNativeHookRegistered(const INativeInputListener& listener) = 0;
};

}  // namespace qln
