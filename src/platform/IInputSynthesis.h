#pragma once
// Synthesised mouse and keyboard input, as if the local user acted: the hand of remote control.
// One implementation per platform (linux/ on XTEST, windows/ on SendInput, macos/ on CGEvent)
// and a fake for tests. Keys are named by the toolkit's virtual key codes of InputKeys.h; each
// implementation turns them into its own (X keysyms, Windows virtual keys, macOS key codes)
// through the tables there.
//
// One thread uses an object at a time (the remote-control worker). Every operation throws a
// std::exception when the desktop refuses or cannot be reached.
#include <memory>

#include "model/DesktopGeometry.h"
#include "platform/InputKeys.h"

namespace qln {

class IInputSynthesis {
 public:
  virtual ~IInputSynthesis() = default;

  // The rectangle that holds every screen of the desktop (on Windows the virtual desktop), in
  // the same device pixels as the grab and IScreens::GetPointerPosition.
  virtual ScreenRect DesktopBounds() = 0;
  // Moves the pointer to a desktop position; callers keep it inside DesktopBounds() (see
  // ClampToDesktop). Windows reaches positions on every screen (normalised over the virtual
  // desktop, NormalizeToVirtualDesktop).
  virtual void MovePointer(ScreenPoint position) = 0;
  virtual void PressButton(MouseButton button) = 0;
  virtual void ReleaseButton(MouseButton button) = 0;
  // Turns the wheel by whole notches: negative up (away from the user), positive down.
  virtual void TurnWheel(int notches) = 0;
  // Press or release the key with this toolkit key code (vk::). A code that has no key on this
  // platform throws std::invalid_argument; a key that the current keyboard layout lacks is
  // typed some other way where the platform can (X11: a spare keycode mapped for it) or
  // skipped with a warning in the log.
  virtual void PressKey(int keyCode) = 0;
  virtual void ReleaseKey(int keyCode) = 0;
  // The Num Lock state, read so that it can be put back as it was after a Shift.
  virtual bool IsNumLockOn() = 0;
  virtual void SetNumLock(bool on) = 0;
};

}  // namespace qln
