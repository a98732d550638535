#include "platform/windows/WinInputSynthesis.h"

#include <stdexcept>
#include <string>

#include "platform/SynthesizedInput.h"
#include "platform/windows/WinText.h"

namespace qln {
namespace {

// The system takes the input, or refuses it when another desktop (the secure one, a locked
// session) or a program of higher integrity has the input: then the caller hears of it.
void Send(INPUT& input) {
  // Our own input, which the global hook leaves out (SynthesizedInput.h).
  if (input.type == INPUT_MOUSE) input.mi.dwExtraInfo = kSynthesizedInputMarker;
  if (input.type == INPUT_KEYBOARD) input.ki.dwExtraInfo = kSynthesizedInputMarker;
  if (SendInput(1, &input, sizeof input) != 1) {
    throw std::runtime_error(LastErrorText("SendInput"));
  }
}

void SendMouse(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.mouseData = data;
  input.mi.dwFlags = flags;
  Send(input);
}

uint16_t VirtualKeyOf(int keyCode) {
  const uint16_t virtualKey = WindowsVirtualKeyOf(keyCode);
  if (virtualKey == 0) {
    throw std::invalid_argument("No Windows key for key code " + std::to_string(keyCode));
  }
  return virtualKey;
}

}  // namespace

ScreenRect WinInputSynthesis::DesktopBounds() {
  return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
          GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

void WinInputSynthesis::MovePointer(ScreenPoint position) {
  // Normalised over the virtual desktop, not the primary screen: every screen is reachable.
  const NormalizedPoint to = NormalizeToVirtualDesktop(position, DesktopBounds());
  SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK, to.dx, to.dy);
}

void WinInputSynthesis::PressButton(MouseButton button) {
  SendMouse(WindowsButtonFlags(button, true));
}

void WinInputSynthesis::ReleaseButton(MouseButton button) {
  SendMouse(WindowsButtonFlags(button, false));
}

void WinInputSynthesis::TurnWheel(int notches) {
  if (notches == 0) return;
  // Windows counts positive away from the user; our notches are positive towards the user.
  const int delta = -notches * kWindowsWheelDelta;
  SendMouse(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(delta));
}

void WinInputSynthesis::Key(uint16_t virtualKey, bool press) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  // Programs that read scan codes (games, remote desktops) see the key as well.
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = (press ? 0 : KEYEVENTF_KEYUP) |
                     (WindowsVirtualKeyIsExtended(virtualKey) ? KEYEVENTF_EXTENDEDKEY : 0);
  Send(input);
}

void WinInputSynthesis::PressKey(int keyCode) { Key(VirtualKeyOf(keyCode), true); }

void WinInputSynthesis::ReleaseKey(int keyCode) { Key(VirtualKeyOf(keyCode), false); }

bool WinInputSynthesis::IsNumLockOn() { return (GetKeyState(VK_NUMLOCK) & 1) != 0; }

void WinInputSynthesis::SetNumLock(bool on) {
  if (IsNumLockOn() == on) return;
  // The key toggles the state.
  Key(VK_NUMLOCK, true);
  Key(VK_NUMLOCK, false);
}

}  // namespace qln
