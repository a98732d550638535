// TEMPORARY: stands in for the encoder until src/codec/ScreenCodecV2.cpp lands on main; drop
// this file (and its CMake lines) then. Whole-picture change test, no real bitstream.
#include <stdexcept>

#include "codec/ScreenCodecV2.h"

namespace qln {

struct ScreenCodecV2::Impl {
  int width;
  int height;
  PicturePtr last;
  bool noFrameChanged = true;
  int Blocks() const { return ((width + 31) / 32) * ((height + 31) / 32); }
};

ScreenCodecV2::ScreenCodecV2(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) {
    throw std::invalid_argument("bad size");
  }
  impl_ = std::make_unique<Impl>(Impl{width, height, nullptr});
}
ScreenCodecV2::~ScreenCodecV2() = default;
void ScreenCodecV2::SetQuality15bits() {}
void ScreenCodecV2::SetQuality24bits() {}

FrameSV2 ScreenCodecV2::encode(const PicturePtr& picture, bool force) {
  if (!picture || picture->size() != static_cast<size_t>(impl_->width) * impl_->height) {
    throw std::invalid_argument("bad picture");
  }
  const bool key = force || !impl_->last;
  const bool changed = key || *picture != *impl_->last;
  impl_->last = picture;
  impl_->noFrameChanged = !changed;
  // A key frame weighs a byte per pixel, an inter frame with changes half of it.
  const size_t size = !changed ? 2 * impl_->Blocks() : (key ? picture->size() : picture->size() / 2);
  return FrameSV2(std::vector<uint8_t>(size + 1, key ? 0x16 : 0x26), key);
}
FrameSV2 ScreenCodecV2::encodeEmptyFrame() {
  impl_->noFrameChanged = true;
  return FrameSV2(std::vector<uint8_t>(2 * impl_->Blocks() + 1, 0x26), false);
}
bool ScreenCodecV2::NoFrameChanged() const { return impl_->noFrameChanged; }
void ScreenCodecV2::Clear() { impl_->last.reset(); }
int ScreenCodecV2::Width() const { return impl_->width; }
int ScreenCodecV2::Height() const { return impl_->height; }

}  // namespace qln
