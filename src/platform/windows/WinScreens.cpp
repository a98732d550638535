#include "platform/windows/WinScreens.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/windows/WinText.h"

namespace qln {
namespace {

// GDI's 32-bit pixels are B, G, R and an unused byte: 0x??RRGGBB read as a little-endian word.
constexpr uint32_t kRgbMask = 0x00ffffff;

struct Monitor {
  ScreenInfo info;
  bool primary = false;
};

BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& monitors = *reinterpret_cast<std::vector<HMONITOR>*>(data);
  monitors.push_back(monitor);
  return TRUE;
}

Monitor Describe(HMONITOR handle) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(handle, &info)) {
    throw std::runtime_error(LastErrorText("GetMonitorInfoW"));
  }
  Monitor monitor;
  monitor.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  monitor.info.id = WideToUtf8(info.szDevice);
  const RECT& r = info.rcMonitor;
  monitor.info.bounds = {static_cast<int>(r.left), static_cast<int>(r.top),
                         static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top)};
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
    monitor.info.modeWidth = static_cast<int>(mode.dmPelsWidth);
    monitor.info.modeHeight = static_cast<int>(mode.dmPelsHeight);
  } else {
    // A monitor without readable settings still has its size on the desktop.
    monitor.info.modeWidth = monitor.info.bounds.width;
    monitor.info.modeHeight = monitor.info.bounds.height;
  }
  return monitor;
}

ScreenRect VirtualDesktop() {
  return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
          GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

}  // namespace

std::vector<ScreenInfo> WinScreens::GetScreens() {
  std::vector<HMONITOR> handles;
  if (!EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&handles))) {
    throw std::runtime_error(LastErrorText("EnumDisplayMonitors"));
  }
  std::vector<Monitor> monitors;
  for (HMONITOR handle : handles) monitors.push_back(Describe(handle));
  if (monitors.empty()) throw std::runtime_error("The desktop has no monitor");
  // The primary monitor leads; the others keep the system's order.
  std::stable_partition(monitors.begin(), monitors.end(),
                        [](const Monitor& m) { return m.primary; });
  std::vector<ScreenInfo> screens;
  for (auto& m : monitors) screens.push_back(std::move(m.info));
  return screens;
}

ScreenInfo WinScreens::GetDefaultScreen() { return GetScreens().front(); }

std::unique_ptr<IScreenGrabber> WinScreens::CreateGrabber() {
  return std::make_unique<WinScreenGrabber>();
}

ScreenPoint WinScreens::GetPointerPosition() {
  POINT point{};
  // Fails while another desktop (the secure one, a locked session) has the input.
  if (!GetCursorPos(&point)) throw std::runtime_error(LastErrorText("GetCursorPos"));
  return {static_cast<int>(point.x), static_cast<int>(point.y)};
}

// ---------------------------------------------------------------------------------------------

WinScreenGrabber::~WinScreenGrabber() { Release(); }

void WinScreenGrabber::Release() {
  if (memoryDc_) {
    if (previousBitmap_) SelectObject(memoryDc_, previousBitmap_);
    DeleteDC(memoryDc_);
  }
  if (section_) DeleteObject(section_);
  if (screenDc_) ReleaseDC(nullptr, screenDc_);
  screenDc_ = nullptr;
  memoryDc_ = nullptr;
  section_ = nullptr;
  previousBitmap_ = nullptr;
  sectionPixels_ = nullptr;
  sectionWidth_ = 0;
  sectionHeight_ = 0;
}

void WinScreenGrabber::PrepareSection(int width, int height) {
  if (!screenDc_) {
    screenDc_ = GetDC(nullptr);
    if (!screenDc_) throw std::runtime_error(LastErrorText("GetDC"));
  }
  if (!memoryDc_) {
    memoryDc_ = CreateCompatibleDC(screenDc_);
    if (!memoryDc_) throw std::runtime_error(LastErrorText("CreateCompatibleDC"));
  }
  if (section_ && width == sectionWidth_ && height == sectionHeight_) return;
  if (section_) {
    SelectObject(memoryDc_, previousBitmap_);
    DeleteObject(section_);
    section_ = nullptr;
    previousBitmap_ = nullptr;
  }
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;  // top row first
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  section_ = CreateDIBSection(screenDc_, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section_ || !bits) {
    section_ = nullptr;
    throw std::runtime_error(LastErrorText("CreateDIBSection"));
  }
  previousBitmap_ = SelectObject(memoryDc_, section_);
  sectionPixels_ = static_cast<const uint32_t*>(bits);
  sectionWidth_ = width;
  sectionHeight_ = height;
}

PicturePtr WinScreenGrabber::Grab(const ScreenRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) throw std::invalid_argument("Empty grab rectangle");
  auto picture = pool_.Acquire(static_cast<size_t>(rect.width) * rect.height);
  // Outside the virtual desktop there is nothing to copy: those pixels are black.
  const ScreenRect part = Intersect(rect, VirtualDesktop());
  if (part != rect) std::fill(picture->begin(), picture->end(), 0u);
  if (part.width == 0) return picture;

  try {
    PrepareSection(part.width, part.height);
    if (!BitBlt(memoryDc_, 0, 0, part.width, part.height, screenDc_, part.x, part.y,
                SRCCOPY | CAPTUREBLT)) {
      throw std::runtime_error(LastErrorText("BitBlt"));
    }
    GdiFlush();  // the section's memory holds the pixels only once GDI has drawn them
  } catch (...) {
    Release();
    throw;
  }
  uint32_t* target = picture->data() + static_cast<size_t>(part.y - rect.y) * rect.width +
                     (part.x - rect.x);
  for (int row = 0; row < part.height; ++row) {
    const uint32_t* source = sectionPixels_ + static_cast<size_t>(row) * part.width;
    uint32_t* line = target + static_cast<size_t>(row) * rect.width;
    for (int col = 0; col < part.width; ++col) line[col] = source[col] & kRgbMask;
  }
  return picture;
}

}  // namespace qln
