#pragma once
// The sharer's own input, as reported by pointer polling and the global hook.
#include <string>

namespace qln {

enum class eMouseButton { Left = 1, Right = 2, Middle = 3 };
enum class eMouseWheelDirection { Up = 1, Down = 2 };

inline eMouseButton GeteMouseButton(int value) {
  switch (value) {
    case 2: return eMouseButton::Right;
    case 3: return eMouseButton::Middle;
    default: return eMouseButton::Left;
  }
}
// From the hook's signed wheel rotation.
inline eMouseWheelDirection GeteMouseWheelDirection(int rotation) {
  return rotation == 1 ? eMouseWheelDirection::Down : eMouseWheelDirection::Up;
}

class NativeEvent {
 public:
  virtual ~NativeEvent() = default;
};

class NativeMouseEvent : public NativeEvent {
 public:
  // Position relative to the captured screen's origin.
  NativeMouseEvent(double x, double y) : x_(x), y_(y) {}
  double X() const { return x_; }
  double Y() const { return y_; }

 private:
  double x_;
  double y_;
};

class NativeMouseMoveEvent : public NativeMouseEvent {
 public:
  using NativeMouseEvent::NativeMouseEvent;
};

class NativeMousePressEvent : public NativeMouseEvent {
 public:
  NativeMousePressEvent(double x, double y, eMouseButton button)
      : NativeMouseEvent(x, y), button_(button) {}
  eMouseButton Button() const { return button_; }

 private:
  eMouseButton button_;
};

class NativeMouseWheelEvents : public NativeMouseEvent {
 public:
  NativeMouseWheelEvents(double x, double y, eMouseWheelDirection direction)
      : NativeMouseEvent(x, y), direction_(direction) {}
  eMouseWheelDirection WheelDirection() const { return direction_; }

 private:
  eMouseWheelDirection direction_;
};

class NativeEscapePressEvent : public NativeEvent {};

}  // namespace qln
