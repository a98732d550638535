#include "platform/windows/WinPointerWindows.h"

#include <dwmapi.h>

#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/windows/WinText.h"

namespace qln {
namespace {

constexpr wchar_t kClassName[] = L"QuillonPointer";

// Requests that run on the windows' thread, sent with SendMessage so that the caller returns
// once they are done. lParam points at the request's data.
enum : UINT {
  kCreate = WM_APP + 1,  // to the controller window: CreateRequest
  kMove,                 // POINT
  kShow,
  kHide,
  kDestroy,
};

struct CreateRequest {
  const ArgbImage* image = nullptr;
  HWND window = nullptr;
  std::string error = {};
};

// The image as a 32-bit top-down section in premultiplied BGRA, the form layered windows take.
HBITMAP PremultipliedBitmap(HDC dc, const ArgbImage& image) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = image.width;
  format.bmiHeader.biHeight = -image.height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return nullptr;
  auto* target = static_cast<uint32_t*>(bits);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint32_t p = image.pixels[i];
    const uint32_t a = p >> 24;
    const auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    target[i] = a << 24 | scale((p >> 16) & 0xff) << 16 | scale((p >> 8) & 0xff) << 8 |
                scale(p & 0xff);
  }
  return bitmap;
}

HWND Build(const ArgbImage& image, std::string& error) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // Never activated, not in the task bar, above every other window, and transparent to the
  // mouse: presses and the wheel go to whatever lies beneath.
  const DWORD exStyle = WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_TOOLWINDOW |
                        WS_EX_NOACTIVATE;
  HWND window = CreateWindowExW(exStyle, kClassName, L"", WS_POPUP, 0, 0, image.width,
                                image.height, nullptr, nullptr, instance, nullptr);
  if (!window) {
    error = LastErrorText("CreateWindowExW");
    return nullptr;
  }
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = PremultipliedBitmap(screen, image);
  bool drawn = false;
  if (memory && bitmap) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    SIZE size{image.width, image.height};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    drawn = UpdateLayeredWindow(window, screen, nullptr, &size, memory, &origin, 0, &blend,
                                ULW_ALPHA) != FALSE;
    if (!drawn) error = LastErrorText("UpdateLayeredWindow");
    SelectObject(memory, previous);
  } else {
    error = LastErrorText("CreateDIBSection");
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!drawn) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

// Waits until the desktop's compositor has drawn what changed, so that a grab that follows sees
// the change; without composition (or under wine) drawing is immediate and this returns at once.
void WaitForComposition() { DwmFlush(); }

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kCreate: {
      auto& request = *reinterpret_cast<CreateRequest*>(l);
      request.window = Build(*request.image, request.error);
      return 0;
    }
    case kMove: {
      const auto& to = *reinterpret_cast<const POINT*>(l);
      SetWindowPos(window, nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case kShow:
      SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      WaitForComposition();
      return 0;
    case kHide:
      ShowWindow(window, SW_HIDE);
      WaitForComposition();
      return 0;
    case kDestroy:
      DestroyWindow(window);
      return 0;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

// The thread that owns every pointer window, with a message-only window through which the
// others ask it to build one.
class WinPointerWindows::Thread {
 public:
  Thread() {
    std::promise<void> started;
    auto result = started.get_future();
    thread_ = std::thread([this, &started] { Serve(started); });
    try {
      result.get();
    } catch (...) {
      thread_.join();
      throw;
    }
  }
  ~Thread() {
    PostMessageW(controller_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  HWND Create(const ArgbImage& image) {
    CreateRequest request{.image = &image};
    SendMessageW(controller_, kCreate, 0, reinterpret_cast<LPARAM>(&request));
    if (!request.window) throw std::runtime_error("Pointer window: " + request.error);
    return request.window;
  }

 private:
  void Serve(std::promise<void>& started) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    // A second factory of the same process finds the class registered: that is no failure.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      started.set_exception(std::make_exception_ptr(
          std::runtime_error(LastErrorText("RegisterClassExW"))));
      return;
    }
    controller_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
    if (!controller_) {
      started.set_exception(std::make_exception_ptr(
          std::runtime_error(LastErrorText("CreateWindowExW"))));
      return;
    }
    started.set_value();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.hwnd == controller_ && message.message == WM_CLOSE) break;
      DispatchMessageW(&message);
    }
    DestroyWindow(controller_);
  }

  std::thread thread_;
  HWND controller_ = nullptr;
};

std::unique_ptr<IPointerWindow> WinPointerWindows::CreateWindow(const ArgbImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    throw std::invalid_argument("Pointer window: the image's size and pixels disagree");
  }
  std::shared_ptr<Thread> thread;
  {
    std::lock_guard lock(mutex_);
    if (!thread_) thread_ = std::make_shared<Thread>();
    thread = thread_;
  }
  return std::make_unique<WinPointerWindow>(thread, thread->Create(image));
}

WinPointerWindow::WinPointerWindow(std::shared_ptr<WinPointerWindows::Thread> thread, HWND window)
    : thread_(std::move(thread)), window_(window) {}

WinPointerWindow::~WinPointerWindow() { SendMessageW(window_, kDestroy, 0, 0); }

void WinPointerWindow::SetLocation(int x, int y) {
  POINT to{x, y};
  SendMessageW(window_, kMove, 0, reinterpret_cast<LPARAM>(&to));
}

void WinPointerWindow::Show() {
  SendMessageW(window_, kShow, 0, 0);
  visible_ = true;
}

void WinPointerWindow::Hide() {
  SendMessageW(window_, kHide, 0, 0);
  visible_ = false;
}

}  // namespace qln
