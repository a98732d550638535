#pragma once
// Lets ffmpeg, a decoder that none of us wrote, judge a video stream: it decodes a file (or
// any input ffmpeg opens, such as an rtmp:// address) into raw bgr24 frames.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qln::test {

struct DecodedVideo {
  bool ok = false;
  std::string error;  // ffmpeg's complaint, or why nothing was decoded
  std::vector<std::vector<uint8_t>> frames;  // width * height * 3 bytes each: B, G, R, top row first
};

// Every frame as stored (no frame-rate conversion). Each frame must be width x height.
DecodedVideo FfmpegDecodeBgr24(const std::string& input, int width, int height,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace qln::test
