#pragma once
// The pointer window on macOS: a borderless, transparent AppKit panel at the screen saver's
// level, on every Space and beside full-screen programs, that lets presses and the wheel
// through, never activates the program and never takes the focus. Positions are the desktop's
// Quartz coordinates (top-left origin, in points, as the input synthesis uses them); the panel
// converts them to AppKit's. Not built here: only the Linux build runs in this repository.
#include <memory>

#include "platform/IPointerWindow.h"

namespace qln {

class MacPointerWindows final : public IPointerWindowFactory {
 public:
  std::unique_ptr<IPointerWindow> CreateWindow(const ArgbImage& image) override;
};

}  // namespace qln
