#pragma once
// A grabbed picture: width x height pixels 0x00RRGGBB, top row first (the top byte is ignored).
// Shared so the encoder can keep the previous picture without copying it; a grabber must hand
// over a buffer it no longer writes to.
#include <cstdint>
#include <memory>
#include <vector>

namespace qln {

using Pixels = std::vector<uint32_t>;
using PicturePtr = std::shared_ptr<const Pixels>;

}  // namespace qln
