#pragma once
// The pointer window on Windows: a layered, topmost tool window whose picture keeps its alpha
// channel, transparent to the mouse (WS_EX_TRANSPARENT) and never activated. Every window lives
// on one thread of the factory's that serves their messages, so that the capture thread can
// show and hide it without the program's GUI thread; each operation runs there and returns when
// done.
#include <memory>
#include <mutex>

#include <windows.h>
// windows.h makes CreateWindow a macro, which would rename the factory's operation here.
#undef CreateWindow

#include "platform/IPointerWindow.h"

namespace qln {

class WinPointerWindows final : public IPointerWindowFactory {
 public:
  std::unique_ptr<IPointerWindow> CreateWindow(const ArgbImage& image) override;

  class Thread;

 private:
  std::mutex mutex_;
  std::shared_ptr<Thread> thread_;  // started with the first window, shared by every window
};

class WinPointerWindow final : public IPointerWindow {
 public:
  WinPointerWindow(std::shared_ptr<WinPointerWindows::Thread> thread, HWND window);
  ~WinPointerWindow() override;
  WinPointerWindow(const WinPointerWindow&) = delete;
  WinPointerWindow& operator=(const WinPointerWindow&) = delete;

  void SetLocation(int x, int y) override;
  void Show() override;
  void Hide() override;
  bool IsVisible() const override { return visible_; }
  HWND Handle() const { return window_; }

 private:
  std::shared_ptr<WinPointerWindows::Thread> thread_;
  HWND window_;
  bool visible_ = false;
};

}  // namespace qln
