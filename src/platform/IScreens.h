#pragma once
// The desktop's screens, the grabbing of a desktop rectangle and the pointer position, one implementation per
// platform (linux/ on X11, windows/ on GDI) and a fake for tests.
#include <memory>
#include <string>
#include <vector>

#include "model/DesktopGeometry.h"
#include "model/Picture.h"

namespace qln {

struct ScreenInfo {
  std::string id;       // stable while the screen exists; tells screens apart across lists
  ScreenRect bounds;    // position and size on the desktop
  int modeWidth = 0;    // size of the screen's display mode in pixels
  int modeHeight = 0;
};

// Grabs desktop rectangles; one per capture thread, used by that thread only.
class IScreenGrabber {
 public:
  virtual ~IScreenGrabber() = default;
  // The rectangle as width x height pixels 0x00RRGGBB, top row first; parts off the desktop are
  // black. The buffer is never written again while anybody else holds it, so an unchanged
  // screen may give back the very picture of the previous grab. Throws on failure.
  virtual PicturePtr Grab(const ScreenRect& rect) = 0;
};

class IScreens {
 public:
  virtual ~IScreens() = default;
  // Every screen, in the order the program shows and numbers them. Throws when the desktop
  // cannot be reached.
  virtual std::vector<ScreenInfo> GetScreens() = 0;
  // The screen the sharing starts on.
  virtual ScreenInfo GetDefaultScreen() = 0;
  virtual std::unique_ptr<IScreenGrabber> CreateGrabber() = 0;
  // Where the pointer is now, in desktop coordinates (the same device pixels as the grab).
  // Safe from any thread. Throws when it cannot be read.
  virtual ScreenPoint GetPointerPosition() = 0;
};

}  // namespace qln
