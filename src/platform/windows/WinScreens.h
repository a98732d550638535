#pragma once
// Screens and grabbing on the Windows desktop, through GDI.
#include <memory>
#include <vector>

#include <windows.h>

#include "platform/GrabBuffers.h"
#include "platform/IScreens.h"

namespace qln {

// The screens are the desktop's monitors (the primary one first, it is the default; the others
// in the system's order), named by their display device ("\\.\DISPLAY2"). Positions and sizes
// are the desktop's device pixels when the process is DPI aware, as the program is.
class WinScreens final : public IScreens {
 public:
  std::vector<ScreenInfo> GetScreens() override;
  ScreenInfo GetDefaultScreen() override;
  std::unique_ptr<IScreenGrabber> CreateGrabber() override;
  ScreenPoint GetPointerPosition() override;
};

// Copies desktop rectangles with BitBlt into a DIB section kept between grabs (layered windows
// included). The drawing contexts are made again after a failure, such as a switch to the
// secure desktop, so that grabbing resumes when the desktop comes back.
class WinScreenGrabber final : public IScreenGrabber {
 public:
  WinScreenGrabber() = default;
  ~WinScreenGrabber() override;
  WinScreenGrabber(const WinScreenGrabber&) = delete;
  WinScreenGrabber& operator=(const WinScreenGrabber&) = delete;

  PicturePtr Grab(const ScreenRect& rect) override;

 private:
  // A top-down 32-bit section of at least this size, selected into memoryDc_.
  void PrepareSection(int width, int height);
  void Release();

  HDC screenDc_ = nullptr;
  HDC memoryDc_ = nullptr;
  HBITMAP section_ = nullptr;
  HGDIOBJ previousBitmap_ = nullptr;
  const uint32_t* sectionPixels_ = nullptr;
  int sectionWidth_ = 0;
  int sectionHeight_ = 0;
  PicturePool pool_;
};

}  // namespace qln
