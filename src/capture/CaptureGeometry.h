#pragma once
// The captured screen of a session: capture's thread writes it as it selects and follows a
// screen; the connection, the toolbar, remote control and the input reporting read it through
// ICaptureGeometry. The session owns one and hands it to each of them.
#include <atomic>
#include <cstdint>

#include "model/ICaptureGeometry.h"

namespace qln {

class CaptureGeometry final : public ICaptureGeometry {
 public:
  // All 0 before capture is built and after it stops. Written by capture's thread only.
  std::atomic<int32_t> deviceIndex{0};         // the screen being captured
  std::atomic<int32_t> deviceIndexPending{0};  // the one capture has been asked to switch to
  std::atomic<int32_t> x{0};
  std::atomic<int32_t> y{0};
  std::atomic<int32_t> width{0};
  std::atomic<int32_t> height{0};

  // All six values back to 0.
  void Reset();

  int currenScreenDeviceIndex() const override { return deviceIndex; }
  int currenScreenDeviceIndexPending() const override { return deviceIndexPending; }
  int screenX() const override { return x; }
  int screenY() const override { return y; }
  int screenWidth() const override { return width; }
  int screenHeight() const override { return height; }
  ScreenRect GetRectByScreenDeviceIndex(int index) const override;
  bool isValidCoordinate(double px, double py) const override;
};

}  // namespace qln
