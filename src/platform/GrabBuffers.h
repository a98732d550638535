#pragma once
// Pieces of the screen grabbers: the part of a rectangle that lies on a surface, and a small
// pool of picture buffers for a grabber that copies each picture whole.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/IScreens.h"

namespace qln {

// The common part of two rectangles; an empty one (width 0) at a's origin when they do not meet.
inline ScreenRect Intersect(const ScreenRect& a, const ScreenRect& b) {
  const int x0 = std::max(a.x, b.x);
  const int y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width);
  const int y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return {a.x, a.y, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Pictures are handed out and kept by the encoder as its previous picture; a buffer is written
// again only once nobody else holds it. A few buffers cover the encoder's hold and one in flight.
class PicturePool {
 public:
  // A buffer of this many pixels that nobody else holds; its content is undefined.
  std::shared_ptr<Pixels> Acquire(size_t pixels) {
    for (auto& buffer : pool_) {
      // Only the pool holds it: nobody reads it any more.
      if (buffer.use_count() == 1) {
        buffer->resize(pixels);
        return buffer;
      }
    }
    auto buffer = std::make_shared<Pixels>(pixels);
    if (pool_.size() < kSize) pool_.push_back(buffer);
    return buffer;
  }

 private:
  static constexpr size_t kSize = 3;
  std::vector<std::shared_ptr<Pixels>> pool_;
};

}  // namespace qln
