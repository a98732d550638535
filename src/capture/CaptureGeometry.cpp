#include "capture/CaptureGeometry.h"

#include "capture/CaptureScreen.h"

namespace qln {

void CaptureGeometry::Reset() {
  deviceIndex = 0;
  deviceIndexPending = 0;
  width = 0;
  height = 0;
  x = 0;
  y = 0;
}

ScreenRect CaptureGeometry::GetRectByScreenDeviceIndex(int index) const {
  return CaptureScreen::GetRectByScreenDeviceIndex(index);
}

bool CaptureGeometry::isValidCoordinate(double px, double py) const {
  // Read each value once: the capture thread may be switching screens meanwhile.
  const double left = x;
  const double top = y;
  const double w = width;
  const double h = height;
  return left <= px && px <= left + w && top <= py && py <= top + h;
}

}  // namespace qln
