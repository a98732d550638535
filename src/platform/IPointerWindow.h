#pragma once
// The laser pointer's window: a small picture that floats above every other window, one
// implementation per platform (linux/ as an X window of its own, windows/ as a layered window,
// macos/ as an AppKit panel), a fake for tests.
#include <cstdint>
#include <memory>
#include <vector>

// windows.h makes CreateWindow a macro, which would rename the factory's operation wherever
// windows.h came first.
#undef CreateWindow

namespace qln {

// width x height pixels 0xAARRGGBB (not premultiplied), top row first; alpha 0 is transparent.
struct ArgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// Shows the picture with its transparent parts cut away, above every other window. It takes no
// input and never the focus: presses and the wheel go to whatever lies beneath. Built hidden.
// Not thread-safe: its owner lets one caller at a time in.
class IPointerWindow {
 public:
  virtual ~IPointerWindow() = default;  // destroys the window
  // Top-left corner in desktop pixels (the grab's device pixels); applies at once.
  virtual void SetLocation(int x, int y) = 0;
  // Shows it above every other window; the display has drawn it when this returns.
  virtual void Show() = 0;
  // Hides it. When this returns the display has taken it off the screen, so a grab that follows
  // cannot contain it.
  virtual void Hide() = 0;
  virtual bool IsVisible() const = 0;
};

class IPointerWindowFactory {
 public:
  virtual ~IPointerWindowFactory() = default;
  // A new hidden window showing the image at the image's own size. Throws when the desktop
  // cannot be reached. Safe from any thread.
  virtual std::unique_ptr<IPointerWindow> CreateWindow(const ArgbImage& image) = 0;
};

}  // namespace qln
