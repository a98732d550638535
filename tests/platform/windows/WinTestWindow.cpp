#include "WinTestWindow.h"

#include <atomic>
#include <future>
#include <stdexcept>

namespace qln::test {
namespace {

constexpr wchar_t kClassName[] = L"QlnTestWindow";

}  // namespace

// Each window paints its whole client area in its colour; its state is in its user data.
LRESULT CALLBACK WinTestWindow::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  const auto* state = reinterpret_cast<const State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state && state->onMessage) state->onMessage(message, w, l);
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      HBRUSH brush = CreateSolidBrush(state ? state->colour : RGB(255, 255, 255));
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
  state_ = {options.colour, options.onMessage};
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
                            &state_);
  if (!window_) throw std::runtime_error("CreateWindowExW failed");
  if (options.edit) {
    RECT client;
    GetClientRect(window_, &client);
    edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0,
                            client.right, client.bottom, window_, nullptr, instance, nullptr);
    if (!edit_) throw std::runtime_error("CreateWindowExW failed for the text field");
  }
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  if (edit_) SetFocus(edit_);
}

WinTestWindow::~WinTestWindow() {
  // The window belongs to its thread: only that thread may destroy it.
  PostMessageW(window_, WM_CLOSE, 0, 0);
  thread_.join();
}

std::wstring WinTestWindow::EditText() const {
  wchar_t text[1024] = {};
  GetWindowTextW(edit_, text, 1024);
  return text;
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
