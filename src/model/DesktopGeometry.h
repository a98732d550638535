#pragma once
// Points and rectangles on the desktop, in device pixels: the coordinates that the grab, the
// pointer position and the input synthesis share. Plain data, so that every platform layer
// (those built without Qt or xcb included) can use it.

namespace qln {

// A rectangle in desktop coordinates.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// A point in desktop coordinates.
struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

}  // namespace qln
