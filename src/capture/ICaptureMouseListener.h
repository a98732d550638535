#pragma once
#include "model/NativeEvent.h"

namespace qln {

// The sharer's own input, delivered on the mouse-dispatch thread; events live only for the call.
class ICaptureMouseListener {
 public:
  virtual ~ICaptureMouseListener() = default;
  virtual void OnEscapePress(const NativeEscapePressEvent& event) = 0;
  virtual void OnMouseMoved(const NativeMouseMoveEvent& event) = 0;
  virtual void OnMousePressed(const NativeMousePressEvent& event) = 0;
  virtual void OnMouseWheelMoved(const NativeMouseWheelEvents& event) = 0;
};

}  // namespace qln
