#pragma once
// Known pictures for the end-to-end tests, and what ffmpeg must decode from them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace qln::test {

// Flat bands, gradients and a noisy patch, different for each seed: enough to tell two
// pictures apart and to exercise several blocks and both compressible and noisy content.
inline std::vector<uint32_t> KnownPicture(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  const uint32_t band = random() & 0x00ffffff;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t& p = pixels[static_cast<size_t>(y) * width + x];
      if (x > width / 2 && y > height / 2) {
        p = random() & 0x00ffffff;
      } else if ((y / 24) % 2 == 0) {
        p = band;
      } else {
        p = (static_cast<uint32_t>((x + seed) & 0xff) << 16) |
            (static_cast<uint32_t>(y & 0xff) << 8) | static_cast<uint32_t>((x ^ y) & 0xff);
      }
    }
  }
  return pixels;
}

// The rectangle (x, y, width, height) of a picture `pictureWidth` pixels wide.
inline std::vector<uint32_t> Crop(const std::vector<uint32_t>& picture, int pictureWidth, int x,
                                  int y, int width, int height) {
  std::vector<uint32_t> part;
  part.reserve(static_cast<size_t>(width) * height);
  for (int row = y; row < y + height; ++row) {
    const auto begin = picture.begin() + static_cast<ptrdiff_t>(row) * pictureWidth + x;
    part.insert(part.end(), begin, begin + width);
  }
  return part;
}

// The picture as ffmpeg's bgr24 bytes; with fifteenBits, as the 15-bit colour mode carries it:
// five bits per channel, widened again by repeating the top bits, as ffmpeg does.
inline std::vector<uint8_t> ExpectedBgr(const std::vector<uint32_t>& picture, bool fifteenBits) {
  auto channel = [fifteenBits](uint32_t v) {
    v &= 0xff;
    if (!fifteenBits) return static_cast<uint8_t>(v);
    const uint32_t five = v >> 3;
    return static_cast<uint8_t>((five << 3) | (five >> 2));
  };
  std::vector<uint8_t> bgr;
  bgr.reserve(picture.size() * 3);
  for (const uint32_t p : picture) {
    bgr.push_back(channel(p));
    bgr.push_back(channel(p >> 8));
    bgr.push_back(channel(p >> 16));
  }
  return bgr;
}

// The frame type of every video tag of an FLV file, in order.
constexpr int kFlvKeyFrame = 1;
inline std::vector<int> FlvVideoFrameTypes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  std::vector<int> types;
  constexpr uint8_t kVideoTag = 9;
  constexpr size_t kHeaderOffsetAt = 5;  // the header's size, a 32-bit big-endian number
  constexpr size_t kTagHeader = 11;      // type, size (3), timestamp (4), stream id (3)
  constexpr size_t kPreviousTagSize = 4;
  if (bytes.size() < kHeaderOffsetAt + 4) return types;
  size_t at = kPreviousTagSize;
  for (size_t i = 0; i < 4; ++i) at += size_t{bytes[kHeaderOffsetAt + i]} << (8 * (3 - i));
  while (at + kTagHeader <= bytes.size()) {
    const size_t size = size_t{bytes[at + 1]} << 16 | size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (at + kTagHeader + size > bytes.size()) break;
    if (bytes[at] == kVideoTag && size > 0) types.push_back(bytes[at + kTagHeader] >> 4);
    at += kTagHeader + size + kPreviousTagSize;
  }
  return types;
}

}  // namespace qln::test
