#pragma once
// Screen Video v2 encoder: one per picture size, used by the capture thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/FrameSV2.h"

namespace qln {

// A grabbed picture: width x height pixels 0x00RRGGBB, top row first (the top byte is ignored).
// Shared so the encoder can keep the previous picture without copying it; a grabber must hand
// over a buffer it no longer writes to.
using Pixels = std::vector<uint32_t>;
using PicturePtr = std::shared_ptr<const Pixels>;

class ScreenCodecV2 {
 public:
  // Widths and heights from 1 to kMaxDimension fit the format's 12-bit size fields.
  static constexpr int kMaxDimension = 4095;

  // Throws std::invalid_argument for a size the format cannot carry.
  ScreenCodecV2(int width, int height);
  ~ScreenCodecV2();
  ScreenCodecV2(const ScreenCodecV2&) = delete;
  ScreenCodecV2& operator=(const ScreenCodecV2&) = delete;

  void SetQuality15bits();
  void SetQuality24bits();

  // Changed blocks only, or every block when force is set. Throws std::invalid_argument for a
  // picture that is not width x height pixels.
  FrameSV2 encode(const PicturePtr& picture, bool force);
  // Every block "unchanged"; the last picture is kept.
  FrameSV2 encodeEmptyFrame();
  bool NoFrameChanged() const;
  void Clear();

  int Width() const;
  int Height() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qln
