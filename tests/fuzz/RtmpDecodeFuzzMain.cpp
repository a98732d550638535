// libFuzzer entry (clang only): the RTMP decoders over arbitrary server bytes.
#include <cstddef>
#include <cstdint>

#include "RtmpDecodeFuzz.h"
#include "logger/QlnLogger.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Malformed input is logged by design; at fuzzing speed the log would be all we measure.
  qln::QlnLogger::GetLogger("ChunkDecoder")->set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qln::rtmp::fuzz::DecodeServerBytes(data, size);
  return 0;
}
