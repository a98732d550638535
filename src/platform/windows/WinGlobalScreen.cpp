#include "platform/windows/WinGlobalScreen.h"

#include <stdexcept>

#include "platform/SynthesizedInput.h"
#include "platform/windows/WinText.h"

namespace qln {
namespace {

// The hook procedures are called on the thread that installed them; it serves one object.
thread_local WinGlobalScreen* hookOwner = nullptr;

// Input our remote control injected: the participant's, never the sharer's. The injected flag
// (LLMHF_INJECTED, LLKHF_INJECTED) alone would also leave out other programs' input.
bool IsOurs(ULONG_PTR extraInfo) { return extraInfo == kSynthesizedInputMarker; }

}  // namespace

WinGlobalScreen::~WinGlobalScreen() { Shutdown(); }

int WinGlobalScreen::WheelRotation(int wheelDelta) {
  if (wheelDelta == 0) return 0;
  return wheelDelta > 0 ? -1 : 1;
}

int WinGlobalScreen::ButtonOf(WPARAM message, DWORD mouseData) {
  switch (message) {
    case WM_LBUTTONDOWN: return NativeButton::kLeft;
    case WM_RBUTTONDOWN: return NativeButton::kRight;
    case WM_MBUTTONDOWN: return NativeButton::kMiddle;
    case WM_XBUTTONDOWN:
      // XBUTTON1 (back) and XBUTTON2 (forward) follow the three main buttons.
      return NativeButton::kFirstExtra + (HIWORD(mouseData) == XBUTTON2 ? 1 : 0);
    default: return 0;
  }
}

LRESULT CALLBACK WinGlobalScreen::MouseProc(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && hookOwner &&
      !IsOurs(reinterpret_cast<const MSLLHOOKSTRUCT*>(data)->dwExtraInfo)) {
    const auto& event = *reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    const int x = static_cast<int>(event.pt.x);
    const int y = static_cast<int>(event.pt.y);
    if (message == WM_MOUSEWHEEL) {
      const int rotation = WheelRotation(static_cast<short>(HIWORD(event.mouseData)));
      if (rotation != 0) hookOwner->DeliverMouseWheelMoved(x, y, rotation);
    } else if (const int button = ButtonOf(message, event.mouseData); button != 0) {
      hookOwner->DeliverMousePressed(x, y, button);
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK WinGlobalScreen::KeyboardProc(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && hookOwner && (message == WM_KEYUP || message == WM_SYSKEYUP) &&
      !IsOurs(reinterpret_cast<const KBDLLHOOKSTRUCT*>(data)->dwExtraInfo)) {
    const auto& event = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    hookOwner->DeliverKeyReleased(event.vkCode == VK_ESCAPE ? NativeKey::Escape : NativeKey::Other);
  }
  return CallNextHookEx(nullptr, code, message, data);
}

void WinGlobalScreen::Serve(std::promise<void>& started) {
  hookOwner = this;
  HINSTANCE module = GetModuleHandleW(nullptr);
  HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, MouseProc, module, 0);
  HHOOK keyboard = mouse ? SetWindowsHookExW(WH_KEYBOARD_LL, KeyboardProc, module, 0) : nullptr;
  if (!mouse || !keyboard) {
    const std::string error = LastErrorText("SetWindowsHookExW");
    if (mouse) UnhookWindowsHookEx(mouse);
    started.set_exception(std::make_exception_ptr(NativeHookException(error)));
    return;
  }
  // The thread's message queue exists once PeekMessage has run: a stop posted after the start
  // is reported cannot be lost.
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  threadId_ = GetCurrentThreadId();
  started.set_value();
  // The hooks are called from inside GetMessage; WM_QUIT ends the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  UnhookWindowsHookEx(keyboard);
  UnhookWindowsHookEx(mouse);
  hookOwner = nullptr;
  ended_ = true;
}

void WinGlobalScreen::StartHook() {
  ended_ = false;
  std::promise<void> started;
  auto result = started.get_future();
  thread_ = std::thread([this, &started] { Serve(started); });
  try {
    result.get();
  } catch (...) {
    thread_.join();
    ended_ = true;
    throw;
  }
}

void WinGlobalScreen::StopHook() {
  if (!thread_.joinable()) return;
  PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  thread_.join();
}

}  // namespace qln
