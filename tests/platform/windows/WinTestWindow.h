#pragma once
// Test windows on the Windows desktop: each lives on a thread of its own that serves its
// messages, as a real program's window does, so that calls from the test thread which send
// messages to it (ShowWindow, SetForegroundWindow) are answered.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <windows.h>

namespace qln::test {

class WinTestWindow {
 public:
  struct Options {
    std::wstring title;
    RECT frame{100, 100, 300, 250};  // outer bounds on the desktop
    COLORREF colour = RGB(255, 255, 255);
    bool popup = false;    // no caption or border: the client area is the whole frame
    bool topmost = false;
    bool edit = false;     // the client area is a text field that has the keyboard focus
    // Called on the window's thread with each message the window itself receives.
    std::function<void(UINT, WPARAM, LPARAM)> onMessage = nullptr;
  };

  explicit WinTestWindow(Options options);
  ~WinTestWindow();
  WinTestWindow(const WinTestWindow&) = delete;
  WinTestWindow& operator=(const WinTestWindow&) = delete;

  HWND Handle() const { return window_; }
  // The text field's text (edit windows).
  std::wstring EditText() const;

 private:
  void Serve(const Options& options);

  struct State {
    COLORREF colour;
    std::function<void(UINT, WPARAM, LPARAM)> onMessage = nullptr;
  };
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);

  State state_;
  std::thread thread_;
  HWND window_ = nullptr;
  HWND edit_ = nullptr;
  DWORD threadId_ = 0;
};

// Polls until the condition holds or the deadline passes; true when it held.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

// A text unique to this process and call, to find the test's own windows among those of tests
// running beside it.
std::wstring UniqueMarker(const std::wstring& prefix);

}  // namespace qln::test
