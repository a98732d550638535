#pragma once
#include <cstdint>

#include "model/FrameSV2.h"

namespace qln {

// One encoded frame on its way to the network.
struct CaptureEvent {
  FrameSV2 videoData;
  // Milliseconds since the sharing's capture objects were built; -1 until set.
  int64_t timestamp = -1;
};

}  // namespace qln
