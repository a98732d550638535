// Byte-level checks of the frames: header, block records and order, the two pixel forms (after
// inflating our own blocks), which blocks a pass writes, and the refusals.
#include "codec/ScreenCodecV2.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <stdexcept>

namespace qln {
namespace {

struct BlockRecord {
  int format = -1;            // -1 for an unchanged block
  std::vector<uint8_t> pixels;  // inflated
};

struct ParsedFrame {
  uint8_t type = 0;
  int widthField = 0, heightField = 0, flags = -1;
  std::vector<BlockRecord> blocks;
};

std::vector<uint8_t> Inflate(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(32 * 32 * 3 + 1);
  uLongf outSize = out.size();
  EXPECT_EQ(uncompress(out.data(), &outSize, data, size), Z_OK);
  out.resize(outSize);
  return out;
}

ParsedFrame Parse(const FrameSV2& frame) {
  const std::vector<uint8_t>& d = *frame.Data();
  ParsedFrame p;
  p.type = d.at(0);
  p.widthField = d.at(1) << 8 | d.at(2);
  p.heightField = d.at(3) << 8 | d.at(4);
  p.flags = d.at(5);
  for (size_t at = 6; at < d.size();) {
    const size_t n = d.at(at) << 8 | d.at(at + 1);
    at += 2;
    BlockRecord b;
    if (n > 0) {
      b.format = d.at(at);
      EXPECT_LE(at + n, d.size());
      b.pixels = Inflate(&d[at + 1], n - 1);
    }
    p.blocks.push_back(std::move(b));
    at += n;
  }
  return p;
}

PicturePtr Filled(int w, int h, uint32_t value) {
  return std::make_shared<Pixels>(static_cast<size_t>(w) * h, value);
}

PicturePtr With(const PicturePtr& base, int width, int c, int r, uint32_t value) {
  auto out = std::make_shared<Pixels>(*base);
  (*out)[static_cast<size_t>(r) * width + c] = value;
  return out;
}

std::vector<size_t> Written(const ParsedFrame& p) {
  std::vector<size_t> out;
  for (size_t i = 0; i < p.blocks.size(); ++i) {
    if (p.blocks[i].format >= 0) out.push_back(i);
  }
  return out;
}

TEST(ScreenCodecV2, HeaderOfAFullHdKeyFrame) {
  ScreenCodecV2 codec(1920, 1080);
  const FrameSV2 frame = codec.encode(Filled(1920, 1080, 0x123456), false);
  const auto& d = *frame.Data();
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 6),
            (std::vector<uint8_t>{0x16, 0x17, 0x80, 0x14, 0x38, 0x00}));
  const ParsedFrame p = Parse(frame);
  ASSERT_EQ(p.blocks.size(), 60u * 34u);
  EXPECT_TRUE(frame.IsKeyframe());
  // The last block row is the top of the picture: 1080 - 33 * 32 = 24 rows.
  EXPECT_EQ(p.blocks.back().pixels.size(), 32u * 24u * 2u);
}

// Every pixel names its own column and row, so the inflated bytes show the block layout.
TEST(ScreenCodecV2, BlocksGoBottomUpAndRowsBottomUp) {
  const int w = 100, h = 50;
  auto picture = std::make_shared<Pixels>(w * h);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) picture->at(r * w + c) = 0xAB000000u | c << 16 | r << 8 | 0x5A;
  }
  ScreenCodecV2 codec(w, h);
  codec.SetQuality24bits();
  const ParsedFrame p = Parse(codec.encode(picture, false));
  struct Expect { int x, y, bw, bh; };
  const Expect expected[] = {{0, 18, 32, 32}, {32, 18, 32, 32}, {64, 18, 32, 32}, {96, 18, 4, 32},
                             {0, 0, 32, 18},  {32, 0, 32, 18},  {64, 0, 32, 18},  {96, 0, 4, 18}};
  ASSERT_EQ(p.blocks.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    const Expect& e = expected[i];
    const auto& px = p.blocks[i].pixels;
    ASSERT_EQ(px.size(), static_cast<size_t>(e.bw * e.bh * 3)) << "block " << i;
    EXPECT_EQ(p.blocks[i].format, 0x00);
    size_t at = 0;
    for (int r = e.y + e.bh - 1; r >= e.y; --r) {
      for (int c = e.x; c < e.x + e.bw; ++c, at += 3) {
        ASSERT_EQ(px[at], 0x5A);  // B
        ASSERT_EQ(px[at + 1], r);  // G
        ASSERT_EQ(px[at + 2], c) << "block " << i << " row " << r;  // R
      }
    }
  }
}

TEST(ScreenCodecV2, PixelForms) {
  struct Case { bool use15; uint32_t pixel; std::vector<uint8_t> bytes; int format; };
  const Case cases[] = {
      {true, 0x00FF8040, {0xFE, 0x08}, 0x10},
      {true, 0xFFFF8040, {0xFE, 0x08}, 0x10},  // the top byte is ignored
      {true, 0x00000000, {0x80, 0x00}, 0x10},  // the high bit marks the two-byte form
      {false, 0x00123456, {0x56, 0x34, 0x12}, 0x00},
      {false, 0x7F123456, {0x56, 0x34, 0x12}, 0x00},
  };
  for (const Case& c : cases) {
    ScreenCodecV2 codec(1, 1);
    if (!c.use15) codec.SetQuality24bits();
    const ParsedFrame p = Parse(codec.encode(Filled(1, 1, c.pixel), false));
    ASSERT_EQ(p.blocks.size(), 1u);
    EXPECT_EQ(p.blocks[0].format, c.format);
    EXPECT_EQ(p.blocks[0].pixels, c.bytes) << std::hex << c.pixel;
  }
}

TEST(ScreenCodecV2, KeyAndInterFrames) {
  const int w = 70, h = 40;  // 3 x 2 blocks
  const auto a = Filled(w, h, 0x102030);
  ScreenCodecV2 codec(w, h);

  // A brand-new encoder's empty frame is all "unchanged" and does not count as its first pass.
  FrameSV2 empty = codec.encodeEmptyFrame();
  EXPECT_EQ(*empty.Data(), (std::vector<uint8_t>{0x26, 0x10, 70, 0x10, 40, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(empty.IsKeyframe());
  EXPECT_TRUE(codec.NoFrameChanged());

  FrameSV2 first = codec.encode(a, false);
  EXPECT_EQ(first.Data()->at(0), 0x16);
  EXPECT_TRUE(first.IsKeyframe());
  EXPECT_FALSE(codec.NoFrameChanged());
  EXPECT_EQ(Written(Parse(first)).size(), 6u);

  FrameSV2 same = codec.encode(std::make_shared<Pixels>(*a), false);
  EXPECT_EQ(same.Data()->size(), 6u + 2 * 6);
  EXPECT_EQ(same.Data()->at(0), 0x26);
  EXPECT_TRUE(codec.NoFrameChanged());

  FrameSV2 forced = codec.encode(a, true);
  EXPECT_TRUE(forced.IsKeyframe());
  EXPECT_EQ(Written(Parse(forced)).size(), 6u);

  // The very picture again, as a grabber hands it back while the screen stays the same.
  FrameSV2 again = codec.encode(a, false);
  EXPECT_EQ(*again.Data(), *same.Data());
  EXPECT_TRUE(codec.NoFrameChanged());
  EXPECT_TRUE(codec.encode(a, true).IsKeyframe());

  // Every block changed without force: still a key frame.
  FrameSV2 allNew = codec.encode(Filled(w, h, 0x405060), false);
  EXPECT_TRUE(allNew.IsKeyframe());
  EXPECT_EQ(allNew.Data()->at(0), 0x16);
}

TEST(ScreenCodecV2, ChangeTestComparesEveryPixel) {
  const int w = 64, h = 56;  // blocks 0, 1: rows 24-55; blocks 2, 3: rows 0-23
  const auto base = Filled(w, h, 0x000000);
  struct Case { const char* what; int c, r; uint32_t value; std::vector<size_t> written; };
  const Case cases[] = {
      {"even column, even row", 2, 30, 0x010000, {0}},
      {"odd column, even row", 3, 30, 0xFFFFFF, {0}},
      {"even column, odd row", 32, 31, 0x000100, {1}},
      {"odd column, odd row", 33, 31, 0x000001, {1}},
      {"top byte only", 2, 30, 0xFF000000, {}},
      {"last column of a short top block", 63, 23, 0x000100, {3}},
      {"first row of a short top block", 32, 0, 0x000100, {3}},
  };
  for (const Case& c : cases) {
    ScreenCodecV2 codec(w, h);
    codec.encode(base, false);
    const FrameSV2 frame = codec.encode(With(base, w, c.c, c.r, c.value), false);
    EXPECT_EQ(Written(Parse(frame)), c.written) << c.what;
    EXPECT_EQ(codec.NoFrameChanged(), c.written.empty()) << c.what;
  }
}

// The written blocks of pass after pass equal the plain rule (a block is written when one of
// its pixels differs in the low 24 bits), on sizes with short and odd-width edge blocks and
// with several changes in one block.
TEST(ScreenCodecV2, ChangeTestFollowsThePixelRuleOnEverySize) {
  for (auto [w, h] : {std::pair{97, 75}, std::pair{64, 64}, std::pair{33, 1}, std::pair{1, 40},
                      std::pair{131, 33}}) {
    std::mt19937 rng(w * 1000 + h);
    auto last = std::make_shared<Pixels>(static_cast<size_t>(w) * h);
    for (auto& p : *last) p = rng();
    ScreenCodecV2 codec(w, h, 1);
    codec.encode(last, false);
    for (int pass = 0; pass < 40; ++pass) {
      auto now = std::make_shared<Pixels>(*last);
      for (int n = static_cast<int>(rng() % 6); n > 0; --n) {
        (*now)[rng() % now->size()] ^= rng() % 3 == 0 ? 0xFF000000u : 1u << (rng() % 24);
      }
      std::vector<size_t> expected;
      size_t index = 0;
      for (int bottom = h; bottom > 0; bottom -= 32) {
        for (int x = 0; x < w; x += 32, ++index) {
          bool changed = false;
          for (int r = std::max(0, bottom - 32); r < bottom; ++r) {
            for (int c = x; c < std::min(w, x + 32); ++c) {
              const size_t at = static_cast<size_t>(r) * w + c;
              changed |= (((*now)[at] ^ (*last)[at]) & 0xFFFFFF) != 0;
            }
          }
          if (changed) expected.push_back(index);
        }
      }
      EXPECT_EQ(Written(Parse(codec.encode(now, false))), expected)
          << w << "x" << h << " pass " << pass;
      last = now;
    }
  }
}

TEST(ScreenCodecV2, ProfileSwitchChangesTheNextWrittenBlocksOnly) {
  const int w = 64, h = 32;
  ScreenCodecV2 codec(w, h);
  const auto base = Filled(w, h, 0x808080);
  ParsedFrame p = Parse(codec.encode(base, false));
  EXPECT_EQ(p.blocks[0].format, 0x10);
  EXPECT_EQ(p.blocks[0].pixels.size(), 32u * 32 * 2);
  codec.SetQuality24bits();
  p = Parse(codec.encode(With(base, w, 40, 0, 1), false));
  EXPECT_EQ(p.blocks[0].format, -1);
  EXPECT_EQ(p.blocks[1].format, 0x00);
  EXPECT_EQ(p.blocks[1].pixels.size(), 32u * 32 * 3);
  codec.SetQuality15bits();
  p = Parse(codec.encode(base, true));
  EXPECT_EQ(p.blocks[0].format, 0x10);
  EXPECT_EQ(p.blocks[1].format, 0x10);
}

TEST(ScreenCodecV2, RefusesSizesTheFormatCannotCarry) {
  for (auto [w, h] : {std::pair{4096, 100}, std::pair{100, 4096}, std::pair{0, 10},
                      std::pair{10, -1}}) {
    EXPECT_THROW(ScreenCodecV2(w, h), std::invalid_argument) << w << "x" << h;
  }
  ScreenCodecV2 widest(4095, 1);
  const FrameSV2 frame = widest.encode(Filled(4095, 1, 0), false);
  const auto& d = *frame.Data();
  EXPECT_EQ(d[1], 0x1F);
  EXPECT_EQ(d[2], 0xFF);
}

TEST(ScreenCodecV2, RefusesAWrongPictureAndKeepsTheLastOne) {
  ScreenCodecV2 codec(40, 40);
  const auto a = Filled(40, 40, 0x111111);
  codec.encode(a, false);
  EXPECT_THROW(codec.encode(Filled(40, 39, 0), false), std::invalid_argument);
  EXPECT_THROW(codec.encode(nullptr, false), std::invalid_argument);
  codec.encode(a, false);
  EXPECT_TRUE(codec.NoFrameChanged());
  codec.Clear();
  EXPECT_THROW(codec.encode(a, false), std::logic_error);
  EXPECT_THROW(codec.encodeEmptyFrame(), std::logic_error);
}

// Our parallel and serial paths must agree byte for byte (same compressor, same settings).
TEST(ScreenCodecV2, ParallelOutputEqualsSerialOutput) {
  const int w = 333, h = 257;
  std::mt19937 rng(9);
  auto a = std::make_shared<Pixels>(w * h);
  for (auto& p : *a) p = rng() % 4 == 0 ? rng() : 0xFFFFFF;
  auto b = std::make_shared<Pixels>(*a);
  for (int i = 0; i < 5000; ++i) (*b)[rng() % b->size()] = rng();
  ScreenCodecV2 serial(w, h, 1), parallel(w, h, 4);
  for (const auto& [picture, use24] : {std::pair{a, false}, std::pair{b, false},
                                       std::pair{a, true}, std::pair{b, true}}) {
    if (use24) {
      serial.SetQuality24bits();
      parallel.SetQuality24bits();
    }
    EXPECT_EQ(*serial.encode(picture, false).Data(), *parallel.encode(picture, false).Data());
  }
}

TEST(FrameSV2, LengthDataKb) {
  EXPECT_EQ(FrameSV2(std::vector<uint8_t>(1023), false).LengthDataKb(), 0);
  EXPECT_EQ(FrameSV2(std::vector<uint8_t>(2048), true).LengthDataKb(), 2);
  EXPECT_EQ(FrameSV2().LengthDataKb(), 0);
  FrameSV2 cleared(std::vector<uint8_t>(4096), true);
  cleared.Clear();
  EXPECT_EQ(cleared.LengthDataKb(), 0);
  EXPECT_EQ(cleared.Data(), nullptr);
}

}  // namespace
}  // namespace qln
