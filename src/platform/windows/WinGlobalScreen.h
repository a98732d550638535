#pragma once
// The global input hook on Windows: low-level mouse and keyboard hooks (WH_MOUSE_LL,
// WH_KEYBOARD_LL), served by a thread of their own whose message loop the system calls them
// from. They see every press, wheel turn and key of the desktop, injected ones included.
#include <atomic>
#include <future>
#include <thread>

#include <windows.h>

#include "platform/GlobalScreenBase.h"

namespace qln {

class WinGlobalScreen final : public GlobalScreenBase {
 public:
  WinGlobalScreen() = default;
  ~WinGlobalScreen() override;
  WinGlobalScreen(const WinGlobalScreen&) = delete;
  WinGlobalScreen& operator=(const WinGlobalScreen&) = delete;

  // The hooks are part of the program and of every Windows desktop: nothing to check.
  void LoadLib() override {}

  // The wheel's direction as the hook reports it (-1 up, +1 down) from the raw wheel delta
  // (positive away from the user). Only the direction goes further, and its reader takes
  // anything but +1 for up: a fast turn of several notches down must still read as down, and a
  // fine-grained wheel's part of a notch keeps its direction.
  static int WheelRotation(int wheelDelta);
  // The hook's button number for a button-down message, 0 for any other message.
  static int ButtonOf(WPARAM message, DWORD mouseData);

 protected:
  void StartHook() override;
  void StopHook() override;
  bool HookAlive() const override { return !ended_; }

 private:
  static LRESULT CALLBACK MouseProc(int code, WPARAM message, LPARAM data);
  static LRESULT CALLBACK KeyboardProc(int code, WPARAM message, LPARAM data);
  void Serve(std::promise<void>& started);

  std::thread thread_;
  std::atomic<DWORD> threadId_{0};
  std::atomic<bool> ended_{false};
};

}  // namespace qln
