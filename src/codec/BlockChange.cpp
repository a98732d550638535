#include "codec/BlockChange.h"

#include <algorithm>
#include <cstddef>

namespace qln {
namespace {

constexpr int kBlockSize = 32;
constexpr uint32_t kRgbMask = 0x00FFFFFF;  // the top byte is not part of the picture

// The differences of n pixels. Inlined with a whole block's constant count, the loop has no
// tail and -O2 turns it into vector code.
inline uint32_t RunDiff(const uint32_t* now, const uint32_t* last, int n) {
  uint32_t diff = 0;
  for (int i = 0; i < n; ++i) diff |= now[i] ^ last[i];
  return diff & kRgbMask;
}

// The blocks of one block row, rows top to bottom. The test runs a pixel row at a time across
// the whole width, so both pictures are read front to back: block by block, every 128 bytes
// read jumped a picture row ahead, which the prefetcher does not follow, and the test spent
// most of its time waiting for memory. A block found changed is skipped on later rows.
//
// Every pixel is compared, so that a single changed pixel reaches the viewers at once; a test of
// half of them would read the same memory and so cost nearly as much.
void TestBlockRow(const uint32_t* now, const uint32_t* last, int width, int top, int bottom,
                  uint8_t* changed) {
  const int columns = (width + kBlockSize - 1) / kBlockSize;
  const int lastWidth = width - (columns - 1) * kBlockSize;
  std::fill(changed, changed + columns, 0);
  for (int r = top; r < bottom; ++r) {
    const size_t start = static_cast<size_t>(r) * width;
    for (int c = 0; c < columns; ++c) {
      if (changed[c]) continue;
      const uint32_t* n = now + start + static_cast<size_t>(c) * kBlockSize;
      const uint32_t* l = last + start + static_cast<size_t>(c) * kBlockSize;
      const bool whole = c + 1 < columns || lastWidth == kBlockSize;
      changed[c] = (whole ? RunDiff(n, l, kBlockSize) : RunDiff(n, l, lastWidth)) != 0;
    }
  }
}

}  // namespace

void MarkChangedBlocks(const uint32_t* now, const uint32_t* last, int width, int height,
                       uint8_t* changed) {
  const int columns = (width + kBlockSize - 1) / kBlockSize;
  for (int bottom = height; bottom > 0; bottom -= kBlockSize, changed += columns) {
    TestBlockRow(now, last, width, std::max(0, bottom - kBlockSize), bottom, changed);
  }
}

}  // namespace qln
