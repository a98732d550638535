#pragma once
// The 1920x1080 pictures the encoder benchmarks share: anti-aliased text in a window, a
// photo-like picture, noise, and a desktop (a screenshot of a private Xvfb showing a few X
// clients). Each comes with a twin in which a word-sized region was redrawn, for inter frames.
#include <string>
#include <vector>

#include "codec/ScreenCodecV2.h"

namespace qln::bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Content {
  std::string name;
  PicturePtr picture;
  PicturePtr changed;  // the picture with one small region redrawn
};

// Every content; the desktop only when Xvfb and the X clients can be run here (a note on
// standard error says when it is left out). `only`, when not empty, keeps the named ones.
std::vector<Content> Contents(const std::vector<std::string>& only = {});

// The picture as rows of B, G, R bytes (what ffmpeg's Screen Video v2 encoder takes).
std::vector<uint8_t> ToBgr24(const Pixels& picture);

// Process CPU time in milliseconds: every thread of the process, the encoder's pool included.
double ProcessCpuMs();
// Monotonic wall time in milliseconds.
double WallMs();
double Median(std::vector<double> values);

}  // namespace qln::bench
