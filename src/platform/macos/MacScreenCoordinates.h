#pragma once
// macOS has two global coordinate spaces. The desktop's (Quartz: event locations, display
// bounds, posted events) starts at the top-left corner of the main display, y growing
// downwards, as on the other platforms. AppKit places windows in one that starts at the
// bottom-left corner of that same display (the one with the menu bar), y growing upwards, and
// a window's frame origin is its bottom-left corner. Both count in points. No Apple header here,
// so that the conversion builds and is tested on every platform.

namespace qln::mac {

struct CocoaPoint {
  double x = 0;
  double y = 0;
  bool operator==(const CocoaPoint&) const = default;
};

// The AppKit frame origin of a window windowHeight points high whose top-left corner is at
// desktop (left, top); mainDisplayHeight is the height of the main display.
constexpr CocoaPoint CocoaWindowOrigin(double left, double top, double windowHeight,
                                       double mainDisplayHeight) {
  return {left, mainDisplayHeight - top - windowHeight};
}

}  // namespace qln::mac
