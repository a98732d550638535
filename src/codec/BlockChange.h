#pragma once
// The encoder's change test, on its own so that the benchmark can time it beside others.
#include <cstdint>

namespace qln {

// For every 32 x 32 block of a width x height picture, in stream order (block rows from the
// bottom up, blocks left to right), sets changed[i] to 1 when any of its pixels differs between
// now and last in the low 24 bits, else to 0. changed holds one entry per block.
void MarkChangedBlocks(const uint32_t* now, const uint32_t* last, int width, int height,
                       uint8_t* changed);

}  // namespace qln
