// The encoder's streams judged by ffmpeg's Screen Video v2 decoder: every frame it decodes
// must equal what a viewer ought to see, a canvas that takes the written blocks of each frame
// (24-bit exactly, 15-bit expanded to 8 bits per channel as the decoder does).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/ScreenCodecV2.h"
#include "mediaserver/FlvWriter.h"
#include "support/fakes/TestEnv.h"
#include "support/peers/FfmpegDecode.h"

namespace qln {
namespace {

enum class Touch { All, EvenSum, OddSum, TopByteOnly };

// Pixels of a rectangle get new colours; EvenSum and OddSum touch only the pixels whose column +
// row is even / odd, the two halves of a checkerboard.
PicturePtr Change(const PicturePtr& base, int width, int x, int y, int w, int h, Touch touch,
                  uint32_t seed) {
  auto out = std::make_shared<Pixels>(*base);
  const int height = static_cast<int>(base->size()) / width;
  std::mt19937 rng(seed);
  for (int r = std::max(0, y); r < std::min(height, y + h); ++r) {
    for (int c = std::max(0, x); c < std::min(width, x + w); ++c) {
      const bool even = (r + c) % 2 == 0;
      if ((touch == Touch::EvenSum && !even) || (touch == Touch::OddSum && even)) continue;
      uint32_t& p = (*out)[static_cast<size_t>(r) * width + c];
      p = touch == Touch::TopByteOnly ? p ^ 0xFF000000u : (p & 0xFF000000u) | (rng() & 0xFFFFFF);
    }
  }
  return out;
}

PicturePtr Random(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  auto out = std::make_shared<Pixels>(static_cast<size_t>(width) * height);
  for (auto& p : *out) p = rng();  // the top byte is garbage on purpose
  return out;
}

// What a viewer shows: blocks written by the encoder, in the form their profile carries.
class Canvas {
 public:
  Canvas(int width, int height)
      : width_(width), height_(height), bgr_(static_cast<size_t>(width) * height * 3) {}

  // Applies one pass: every block when forced, else the blocks with a pixel that differs from
  // the previous picture. Returns whether every block was written.
  bool Apply(const PicturePtr& now, const PicturePtr& last, bool force, bool use15) {
    bool all = true;
    for (int bottom = height_; bottom > 0; bottom -= 32) {
      const int top = std::max(0, bottom - 32);
      for (int x = 0; x < width_; x += 32) {
        const int right = std::min(width_, x + 32);
        if (force || Changed(*now, *last, x, top, right, bottom)) {
          Paint(*now, x, top, right, bottom, use15);
        } else {
          all = false;
        }
      }
    }
    return all;
  }
  const std::vector<uint8_t>& Bgr() const { return bgr_; }

 private:
  bool Changed(const Pixels& a, const Pixels& b, int x0, int y0, int x1, int y1) const {
    for (int r = y0; r < y1; ++r) {
      for (int c = x0; c < x1; ++c) {
        const size_t i = static_cast<size_t>(r) * width_ + c;
        if ((a[i] ^ b[i]) & 0xFFFFFF) return true;
      }
    }
    return false;
  }
  void Paint(const Pixels& p, int x0, int y0, int x1, int y1, bool use15) {
    for (int r = y0; r < y1; ++r) {
      for (int c = x0; c < x1; ++c) {
        const size_t i = static_cast<size_t>(r) * width_ + c;
        for (int ch = 0; ch < 3; ++ch) {  // B, G, R
          const uint8_t v = static_cast<uint8_t>(p[i] >> (8 * ch));
          bgr_[i * 3 + ch] = use15 ? Expand5(v >> 3) : v;
        }
      }
    }
  }
  // How ffmpeg widens a 5-bit channel (found by decoding all 32 values).
  static uint8_t Expand5(int v) { return static_cast<uint8_t>(v << 3 | v >> 2); }

  int width_, height_;
  std::vector<uint8_t> bgr_;
};

enum class Step {
  Encode,       // ordinary pass
  Force,        // forced key frame
  Empty,        // empty frame
  Use15,        // switch to 15-bit (no frame)
  Use24,        // switch to 24-bit (no frame)
};

struct Action {
  Step step;
  PicturePtr picture;  // for Encode and Force
};

// A stream that exercises every path of the encoder on one picture size.
std::vector<Action> Script(int w, int h) {
  const int cx = w / 2, cy = h / 2;
  auto p0 = Random(w, h, 1);
  auto p1 = Change(p0, w, cx, cy, std::min(5, w - cx), std::min(3, h - cy), Touch::All, 2);
  auto p2 = Change(p1, w, 0, 0, std::min(40, w), std::min(6, h), Touch::OddSum, 3);
  auto p3 = Change(p2, w, 0, 0, w, h, Touch::TopByteOnly, 0);
  auto p4 = Change(p3, w, 1, 1, 1, 1, Touch::EvenSum, 4);  // again in the block of p2's change
  auto p5 = Change(p4, w, w - 1, h - 1, 1, 1, Touch::EvenSum, 5);
  auto p6 = Change(Change(p5, w, 0, h - 2, std::min(9, w), 2, Touch::OddSum, 6), w, w - 1, 0,
                  1, 2, Touch::OddSum, 9);  // also the last column, a 1-wide block at 33
  auto p7 = Change(p6, w, cx, 0, 1, h, Touch::All, 7);
  auto p8 = Random(w, h, 8);  // every block changes: a key frame without force
  return {{Step::Encode, p0}, {Step::Encode, p1}, {Step::Encode, p2}, {Step::Encode, p3},
          {Step::Empty, {}},  {Step::Use24, {}},  {Step::Encode, p4}, {Step::Encode, p5},
          {Step::Encode, p6}, {Step::Force, p6},  {Step::Use15, {}},  {Step::Encode, p7},
          {Step::Empty, {}},  {Step::Encode, p8}, {Step::Use24, {}},  {Step::Force, p8},
          {Step::Encode, p7}};
}

// Lets ffmpeg decode the stream and checks each frame it gives against the expected pictures.
void ExpectFfmpegDecodes(const mediaserver::FlvWriter& flv, int w, int h,
                         const std::vector<std::vector<uint8_t>>& expected,
                         const std::string& what) {
  test::TempDir dir;
  flv.Save(dir / "stream.flv");
  const auto decoded = test::FfmpegDecodeBgr24((dir / "stream.flv").string(), w, h);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(decoded.frames[i] == expected[i]) << "frame " << i << " of " << what;
  }
}

// Encodes the actions, lets ffmpeg decode the stream, and checks every decoded frame against
// the canvas of what a viewer should see.
void ExpectFfmpegDecodesWhatTheViewerShouldSee(int w, int h, const std::vector<Action>& actions) {
  ScreenCodecV2 codec(w, h);
  Canvas canvas(w, h);
  mediaserver::FlvWriter flv;
  std::vector<std::vector<uint8_t>> expected;
  std::vector<bool> keys, expectedKeys;
  PicturePtr last;
  bool use15 = true;
  uint32_t timestamp = 0;
  for (const Action& a : actions) {
    FrameSV2 frame;
    bool key = false;
    switch (a.step) {
      case Step::Use15: codec.SetQuality15bits(); use15 = true; continue;
      case Step::Use24: codec.SetQuality24bits(); use15 = false; continue;
      case Step::Empty: frame = codec.encodeEmptyFrame(); break;
      case Step::Encode:
      case Step::Force:
        frame = codec.encode(a.picture, a.step == Step::Force);
        key = canvas.Apply(a.picture, last ? last : a.picture, !last || a.step == Step::Force,
                           use15);
        last = a.picture;
        break;
    }
    flv.AddVideoTag(timestamp, *frame.Data());
    timestamp += 100;
    expected.push_back(canvas.Bgr());
    keys.push_back(frame.IsKeyframe());
    expectedKeys.push_back(key);
  }
  EXPECT_EQ(keys, expectedKeys);
  ExpectFfmpegDecodes(flv, w, h, expected, std::to_string(w) + "x" + std::to_string(h));
}

class RoundTrip : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(RoundTrip, FfmpegDecodesWhatTheViewerShouldSee) {
  const auto [w, h] = GetParam();
  ExpectFfmpegDecodesWhatTheViewerShouldSee(w, h, Script(w, h));
}

// Screen content compresses, noise does not, and grain lies in between: one column of blocks
// each, so that every kind of block is compressed (and judged) in both profiles.
PicturePtr Kinds(int width, int height, uint32_t seed) {
  auto out = std::make_shared<Pixels>(static_cast<size_t>(width) * height);
  std::mt19937 rng(seed);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const uint32_t u = static_cast<uint32_t>(c % 32), v = static_cast<uint32_t>(r % 32);
      uint32_t p = 0;
      switch (c / 32 % 6) {
        case 0: p = 0x3A6EA5; break;                                             // flat
        case 1: p = (u * 8) << 16 | (v * 8) << 8 | 0x40; break;                  // gradient
        case 2: p = (u + v) % 2 ? 0xFFFFFF : 0x101010; break;                    // fine pattern
        case 3: p = rng() & 0xFFFFFF; break;                                     // noise
        case 4:  // grain
          p = (0x80 + u + rng() % 9) << 16 | (0x60 + v + rng() % 9) << 8 | 0x30;
          break;
        case 5: p = (rng() % 64) * 0x040404; break;                              // 64 greys
      }
      (*out)[static_cast<size_t>(r) * width + c] = p;
    }
  }
  return out;
}

TEST(RoundTripKinds, FfmpegDecodesEveryKindOfBlockExactly) {
  const int w = 6 * 32 + 7, h = 3 * 32 + 5;
  auto p0 = Kinds(w, h, 1);
  auto p1 = Change(p0, w, 20, 10, 150, 40, Touch::All, 2);
  auto p2 = Kinds(w, h, 3);
  ExpectFfmpegDecodesWhatTheViewerShouldSee(
      w, h,
      {{Step::Encode, p0}, {Step::Encode, p1}, {Step::Encode, p2}, {Step::Use24, {}},
       {Step::Force, p2}, {Step::Encode, p1}, {Step::Encode, p0}});
}

// One pixel changed at each parity of column and row, a frame each, in both profiles: each
// frame that ffmpeg decodes is the whole new picture, the one pixel included.
TEST(RoundTripSinglePixel, EveryParityReachesTheViewer) {
  const int w = 1280, h = 800;
  for (const bool use15 : {true, false}) {
    ScreenCodecV2 codec(w, h);
    if (!use15) codec.SetQuality24bits();
    mediaserver::FlvWriter flv;
    std::vector<std::vector<uint8_t>> expected;
    uint32_t timestamp = 0;
    auto send = [&](const PicturePtr& picture) {
      flv.AddVideoTag(timestamp, *codec.encode(picture, false).Data());
      timestamp += 100;
      Canvas whole(w, h);
      whole.Apply(picture, picture, true, use15);  // every block: the picture in this profile
      expected.push_back(whole.Bgr());
    };
    PicturePtr picture = Random(w, h, 11);
    send(picture);
    for (const auto& [dc, dr] :
         {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
      auto next = std::make_shared<Pixels>(*picture);
      (*next)[static_cast<size_t>(200 + dr) * w + 300 + dc] ^= 0x808080;  // seen in 15-bit too
      picture = next;
      send(picture);
    }
    ExpectFfmpegDecodes(flv, w, h, expected, use15 ? "15-bit" : "24-bit");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Values(std::pair{33, 31}, std::pair{130, 70},
                                           std::pair{100, 50}, std::pair{1, 1},
                                           std::pair{1920, 1080}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" +
                                  std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace qln
