#include "WinTestWindow.h"

#include <atomic>
#include <future>
#include <stdexcept>

namespace qln::test {
namespace {

constexpr wchar_t kClassName[] = L"QlnTestWindow";

// Each window paints its whole client area in its colour, kept in its user data.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      const auto colour = static_cast<COLORREF>(GetWindowLongPtrW(window, GWLP_USERDATA));
      HBRUSH brush = CreateSolidBrush(colour);
      RECT client;
      GetClientRect(window, &client);
      FillRect(dc, &client, brush);
      DeleteObject(brush);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

WinTestWindow::WinTestWindow(Options options) {
  std::promise<void> created;
  auto ready = created.get_future();
  thread_ = std::thread([this, options, &created] {
    try {
      Serve(options);
      created.set_value();
    } catch (...) {
      created.set_exception(std::current_exception());
      return;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  });
  try {
    ready.get();
  } catch (...) {
    thread_.join();
    throw;
  }
}

void WinTestWindow::Serve(const Options& options) {
  threadId_ = GetCurrentThreadId();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kClassName;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassExW(&windowClass);  // fails harmlessly when a previous window registered it

  const DWORD style = options.popup ? WS_POPUP : WS_OVERLAPPEDWINDOW;
  const DWORD exStyle = options.topmost ? WS_EX_TOPMOST : 0;
  const RECT& f = options.frame;
  window_ = CreateWindowExW(exStyle, kClassName, options.title.c_str(), style, f.left, f.top,
                            f.right - f.left, f.bottom - f.top, nullptr, nullptr, instance,
                            reinterpret_cast<void*>(static_cast<LONG_PTR>(options.colour)));
  if (!window_) throw std::runtime_error("CreateWindowExW failed");
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
}

WinTestWindow::~WinTestWindow() {
  // The window belongs to its thread: only that thread may destroy it.
  PostMessageW(window_, WM_CLOSE, 0, 0);
  thread_.join();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::wstring UniqueMarker(const std::wstring& prefix) {
  static std::atomic<int> counter{0};
  return prefix + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++counter);
}

}  // namespace qln::test
