#pragma once
// The decoders that read server bytes, driven from one input: shared by the libFuzzer target
// and by the corpus test that every build runs.
#include <cstddef>
#include <cstdint>

namespace qln::rtmp::fuzz {

// Feeds the input to a chunk decoder in pieces (the first byte picks their size) and decodes
// every message it yields as the client would; also reads the whole input as AMF0 values.
// Malformed input may only raise DecodeError inside, which is caught here.
void DecodeServerBytes(const uint8_t* data, size_t size);

}  // namespace qln::rtmp::fuzz
