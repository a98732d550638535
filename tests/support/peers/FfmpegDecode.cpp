/*
 * Runs ffmpeg once with raw video on its standard output and cuts the captured bytes into frames
 * of equal size. The result is ok only when the run ended with status 0 and the bytes divide
 * evenly.
 */
#include "support/peers/FfmpegDecode.h"

#include "support/fakes/TestEnv.h"

namespace qln::test {

DecodedVideo FfmpegDecodeBgr24(const std::string& input, int width, int height,
                               std::chrono::milliseconds timeout) {
  DecodedVideo result;
  const std::string ffmpeg = FindProgram("ffmpeg");
  if (ffmpeg.empty()) {
    result.error = "ffmpeg not found";
    return result;
  }
  const RunResult run = Run({ffmpeg, "-nostdin", "-v", "error", "-i", input, "-fps_mode",
                             "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"},
                            timeout);
  result.error = run.err;
  if (run.timedOut) {
    result.error = "ffmpeg timed out; " + run.err;
    return result;
  }
  if (run.status != 0) return result;
  // For 4x2 pixels a frame is 4 * 2 * 3 = 24 bytes, so 72 bytes make 3 frames and 70 are refused.
  // Empty output with status 0 passes with no frames.
  const size_t frameSize = static_cast<size_t>(width) * height * 3;
  if (frameSize == 0 || run.out.size() % frameSize != 0) {
    result.error = "decoded " + std::to_string(run.out.size()) + " bytes, not whole " +
                   std::to_string(width) + "x" + std::to_string(height) + " frames; " + run.err;
    return result;
  }
  for (size_t at = 0; at < run.out.size(); at += frameSize) {
    result.frames.emplace_back(run.out.begin() + static_cast<std::ptrdiff_t>(at),
                               run.out.begin() + static_cast<std::ptrdiff_t>(at + frameSize));
  }
  result.ok = true;
  return result;
}

}  // namespace qln::test
