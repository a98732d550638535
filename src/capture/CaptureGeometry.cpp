#include "capture/CaptureGeometry.h"

#include "capture/CaptureScreen.h"

namespace qln {

int CaptureGeometry::currenScreenDeviceIndex() const {
  return CaptureScreen::currenScreenDeviceIndex;
}
int CaptureGeometry::currenScreenDeviceIndexPending() const {
  return CaptureScreen::currenScreenDeviceIndexPending;
}
int CaptureGeometry::screenX() const { return CaptureScreen::screenX; }
int CaptureGeometry::screenY() const { return CaptureScreen::screenY; }
int CaptureGeometry::screenWidth() const { return CaptureScreen::screenWidth; }
int CaptureGeometry::screenHeight() const { return CaptureScreen::screenHeight; }

ScreenRect CaptureGeometry::GetRectByScreenDeviceIndex(int index) const {
  return CaptureScreen::GetRectByScreenDeviceIndex(index);
}

bool CaptureGeometry::IsInCapturedScreen(double x, double y) {
  // Read each value once: the capture thread may be switching screens meanwhile.
  const double left = CaptureScreen::screenX;
  const double top = CaptureScreen::screenY;
  const double width = CaptureScreen::screenWidth;
  const double height = CaptureScreen::screenHeight;
  return left <= x && x <= left + width && top <= y && y <= top + height;
}

}  // namespace qln
