#pragma once
#include "model/ICaptureGeometry.h"

namespace qln {

// The process-wide values of the capture thread, as the rest of the program reads them.
class CaptureGeometry final : public ICaptureGeometry {
 public:
  int currenScreenDeviceIndex() const override;
  int currenScreenDeviceIndexPending() const override;
  int screenX() const override;
  int screenY() const override;
  int screenWidth() const override;
  int screenHeight() const override;
  ScreenRect GetRectByScreenDeviceIndex(int index) const override;
  bool isValidCoordinate(double x, double y) const override { return IsInCapturedScreen(x, y); }

  // Desktop coordinates inside the captured screen, both bounds inclusive.
  static bool IsInCapturedScreen(double x, double y);
};

}  // namespace qln
