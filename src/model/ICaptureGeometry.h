#pragma once
// The captured-screen values that capture keeps and other parts read; the session owns them and
// hands them out behind this interface, so that the orchestrator can be tested without screens.
#include "model/DesktopGeometry.h"

namespace qln {

class ICaptureGeometry {
 public:
  virtual ~ICaptureGeometry() = default;
  // The screen being captured, and the one capture has been asked to switch to.
  virtual int currenScreenDeviceIndex() const = 0;
  virtual int currenScreenDeviceIndexPending() const = 0;
  virtual int screenX() const = 0;
  virtual int screenY() const = 0;
  virtual int screenWidth() const = 0;
  virtual int screenHeight() const = 0;
  // Origin and display-mode size of a screen of the platform's list; fails outside the list.
  virtual ScreenRect GetRectByScreenDeviceIndex(int index) const = 0;
  // Desktop coordinates inside the captured screen, both bounds inclusive.
  virtual bool isValidCoordinate(double x, double y) const = 0;
};

}  // namespace qln
