#pragma once
// Synthesised input on Windows through SendInput: absolute pointer moves over the whole virtual
// desktop, buttons, wheel notches and keys by virtual-key code.
#include <windows.h>

#include "platform/IInputSynthesis.h"

namespace qln {

class WinInputSynthesis final : public IInputSynthesis {
 public:
  ScreenRect DesktopBounds() override;
  void MovePointer(ScreenPoint position) override;
  void PressButton(MouseButton button) override;
  void ReleaseButton(MouseButton button) override;
  void TurnWheel(int notches) override;
  void PressKey(int keyCode) override;
  void ReleaseKey(int keyCode) override;
  bool IsNumLockOn() override;
  void SetNumLock(bool on) override;

 private:
  static void Key(uint16_t virtualKey, bool press);
};

}  // namespace qln
