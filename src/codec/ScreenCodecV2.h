#pragma once
// Screen Video v2 encoder: one per picture size, used by the capture thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "model/FrameSV2.h"
#include "model/Picture.h"

namespace qln {

class ScreenCodecV2 {
 public:
  // Widths and heights from 1 to kMaxDimension fit the format's 12-bit size fields.
  static constexpr int kMaxDimension = 4095;

  // Written blocks are compressed on up to this many threads (the caller's included).
  static int DefaultThreads();

  // Throws std::invalid_argument for a size the format cannot carry. threads = 1 compresses on
  // the caller's thread only; the bytes are the same whatever the count.
  ScreenCodecV2(int width, int height, int threads = DefaultThreads());
  ~ScreenCodecV2();
  ScreenCodecV2(const ScreenCodecV2&) = delete;
  ScreenCodecV2& operator=(const ScreenCodecV2&) = delete;

  void SetQuality15bits();
  void SetQuality24bits();

  // Changed blocks only, or every block when force is set. Throws std::invalid_argument for a
  // picture that is not width x height pixels, std::runtime_error when compression fails (no
  // frame is produced and the last picture is kept), std::logic_error after Clear.
  FrameSV2 encode(const PicturePtr& picture, bool force);
  // Every block "unchanged"; the last picture is kept. Throws std::logic_error after Clear.
  FrameSV2 encodeEmptyFrame();
  bool NoFrameChanged() const;
  // Drops both pictures, the compressors and the threads; the encoder is not used afterwards.
  void Clear();

  int Width() const;
  int Height() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qln
