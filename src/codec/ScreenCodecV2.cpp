// Screen Video version 2 encoder.
//
// One frame is the FLV video tag body: a tag header byte, then the Screen Video v2 packet:
//
//   byte 0     0x16 key frame / 0x26 inter frame (frame type << 4 | codec id 6)
//   bytes 1-2  0x1000 + width   (top 4 bits: block width code 1 = 32 pixels; low 12: width)
//   bytes 3-4  0x1000 + height  (same for the block height)
//   byte 5     0x00             (reserved bits, no I-frame image, no palette)
//   then one record per 32 x 32 block, block rows from the bottom of the picture up, blocks
//   left to right:
//     2 bytes  N, the length of the rest; 0 = block unchanged, nothing follows
//     1 byte   format: 0x10 = 15/7 hybrid colour (always the two-byte 15-bit form), 0x00 = BGR
//     N - 1    one complete zlib stream of the block's pixels, its rows bottom-up
//
// Never used: I-frame images, palettes, diff positions, zlib priming, other block sizes.
//
// A pass is mark blocks -> compress blocks -> write frame. Marking compares every pixel with
// the previous picture; the written blocks are independent zlib streams, so they are
// compressed on a few threads at once, each thread with its own deflate state, into fixed
// per-block slots; writing copies the slots into the frame in block order, which makes the
// bytes independent of the thread count.
#include "codec/ScreenCodecV2.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "codec/BlockChange.h"
#include "codec/WorkerPool.h"
#include "logger/QlnLogger.h"

namespace qln {
namespace {

constexpr int kBlockSize = 32;
constexpr int kBlockSizeCode = 0x1000;  // (1 + 1) x 16 = 32 pixels, in the top 4 bits
constexpr int kBitmap15 = 0x8000;
constexpr int kBitmap24 = 0x1000000;
constexpr uint8_t kKeyFrameByte = 0x16;
constexpr uint8_t kInterFrameByte = 0x26;
constexpr uint8_t kFormat15 = 0x10;  // colour-depth code 2: 15/7 hybrid colour space
constexpr uint8_t kFormat24 = 0x00;  // colour-depth code 0: 24-bit BGR
constexpr size_t kHeaderSize = 6;
constexpr size_t kMaxBlockBytes = kBlockSize * kBlockSize * 3;
constexpr int kMaxThreads = 4;
// Below this many written blocks, waking the threads costs more than it saves.
constexpr size_t kMinParallelCompress = 2;


struct Block {
  int x, y, w, h;  // left column, top row, width, height
};

// Blocks in stream order: block rows from the bottom up, so only the top row can be short.
std::vector<Block> LayOutBlocks(int width, int height) {
  std::vector<Block> blocks;
  for (int bottom = height; bottom > 0; bottom -= kBlockSize) {
    const int top = std::max(0, bottom - kBlockSize);
    for (int x = 0; x < width; x += kBlockSize) {
      blocks.push_back({x, top, std::min(kBlockSize, width - x), bottom - top});
    }
  }
  return blocks;
}

// The block's pixels, rows from the lowest up; returns the byte count.
size_t GatherPixels(const Block& b, const uint32_t* pixels, int width, bool use15,
                    uint8_t* out) {
  uint8_t* o = out;
  for (int r = b.y + b.h - 1; r >= b.y; --r) {
    const uint32_t* p = pixels + static_cast<size_t>(r) * width + b.x;
    if (use15) {
      for (int c = 0; c < b.w; ++c) {
        const uint32_t v = p[c];
        // Always the two-byte form (high bit set); the one-byte palette form is never used.
        const uint32_t packed =
            0x8000 | ((v >> 19) & 0x1F) << 10 | ((v >> 11) & 0x1F) << 5 | ((v >> 3) & 0x1F);
        *o++ = static_cast<uint8_t>(packed >> 8);
        *o++ = static_cast<uint8_t>(packed);
      }
    } else {
      for (int c = 0; c < b.w; ++c) {
        const uint32_t v = p[c];
        *o++ = static_cast<uint8_t>(v);
        *o++ = static_cast<uint8_t>(v >> 8);
        *o++ = static_cast<uint8_t>(v >> 16);
      }
    }
  }
  return static_cast<size_t>(o - out);
}

// True when the bytes look like noise: the byte counts of a sample are close to even, so
// that literal coding cannot pay for its code tables. The sum of the squared counts is the
// sample's count of equal byte pairs; even counts give about kSample^2 / 256, screen content
// many times more (a block of a photograph with sensor grain over three times).
bool LooksIncompressible(const uint8_t* bytes, size_t size) {
  constexpr size_t kSample = 1024;
  constexpr uint64_t kNoiseLimit = 2 * kSample * kSample / 256;
  if (size < kSample) return false;
  std::array<uint32_t, 256> counts{};
  for (size_t i = 0; i < kSample; ++i) ++counts[bytes[i]];
  uint64_t pairs = 0;
  for (uint32_t c : counts) pairs += uint64_t{c} * c;
  return pairs <= kNoiseLimit;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

Compressor NewCompressor(int level) {
  Compressor compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::bad_alloc();
  return compressor;
}

// One compressor with its pixel buffer; one per compressing thread. Each block becomes one
// complete zlib stream (RFC 1950 header, deflate data, Adler-32) of its own.
//
// libdeflate compresses whole buffers, which is all a block is, in a third to a half of
// zlib's time. kLevel keeps key frames within 1% of zlib level 9's bytes over the benchmark's
// text, photo, noise and desktop pictures in both profiles taken together, and within about
// 2.5% on text and desktop pictures, the content most shared; level 6 is barely faster but
// writes up to a tenth more on desktop pictures (bench/codec/codec_compare --deflate-levels
// measures every level). Noise-like blocks, which
// no level shrinks, go through the fastest level first; its result is kept when it gained
// nothing, which is the stored block kLevel would also write.
class Deflater {
 public:
  static constexpr int kLevel = 7;
  static constexpr int kNoiseLevel = 1;

  Deflater() : compressor_(NewCompressor(kLevel)), noiseCompressor_(NewCompressor(kNoiseLevel)) {}

  size_t Bound() const {
    return std::max(libdeflate_zlib_compress_bound(compressor_.get(), kMaxBlockBytes),
                    libdeflate_zlib_compress_bound(noiseCompressor_.get(), kMaxBlockBytes));
  }
  uint8_t* Pixels() { return pixels_.data(); }

  // Compresses the first size bytes of Pixels() into out; 0 when out is too short.
  size_t Compress(size_t size, uint8_t* out, size_t capacity) {
    if (LooksIncompressible(pixels_.data(), size)) {
      const size_t n = libdeflate_zlib_compress(noiseCompressor_.get(), pixels_.data(), size,
                                                out, capacity);
      if (n >= size) return n;
    }
    return libdeflate_zlib_compress(compressor_.get(), pixels_.data(), size, out, capacity);
  }

 private:
  Compressor compressor_;
  Compressor noiseCompressor_;
  std::array<uint8_t, kMaxBlockBytes> pixels_{};
};

void PutU16(uint8_t* out, size_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

}  // namespace

struct ScreenCodecV2::Impl {
  Impl(int w, int h, int threads)
      : width(w),
        height(h),
        blocks(LayOutBlocks(w, h)),
        pool(std::make_unique<WorkerPool>(std::clamp(threads, 1, kMaxThreads))) {
    for (int i = 0; i < pool->Participants(); ++i) {
      deflaters.push_back(std::make_unique<Deflater>());
    }
    slotSize = deflaters.front()->Bound();
    compressed.assign(blocks.size(), 0);
    changed.assign(blocks.size(), 0);
    written.reserve(blocks.size());
  }

  void MarkBlocks(const Pixels* now, bool force);
  void CompressBlocks(const Pixels& now, bool use15);
  std::vector<uint8_t> WriteFrame(uint8_t format) const;
  FrameSV2 Pass(const PicturePtr& picture, bool force, bool empty);

  const int width;
  const int height;
  const std::vector<Block> blocks;
  std::unique_ptr<WorkerPool> pool;
  std::vector<std::unique_ptr<Deflater>> deflaters;  // one per pool participant
  std::atomic<int> bitmapNbColors{kBitmap15};
  PicturePtr lastImage;
  bool noFrameChanged = false;
  bool cleared = false;
  Logger log = QlnLogger::GetLogger("ScreenCodecV2");

  // Per-pass scratch, sized once so that no block needs an allocation.
  size_t slotSize = 0;               // room for one block's zlib stream
  std::vector<uint8_t> slots;        // one slot per block, grown on the first key frame
  std::vector<size_t> compressed;    // zlib stream bytes per block, 0 = not written
  std::vector<uint8_t> changed;      // change test result per block
  std::vector<size_t> written;       // indices of the blocks to write, in block order
};

// Picks the blocks to write: all when forced or without a previous picture, else those with a
// changed pixel. An empty pass (now == nullptr) writes none.
//
// The test runs on the calling thread only. It reads both whole pictures and does almost no
// work per byte, so it waits on memory whatever the thread count: on a 1920x1080 screen it
// takes about 1 ms of CPU alone and over 2 ms spread over four threads (which finish it only a
// fraction of a millisecond sooner). Capture runs at a frame or two a second, mostly on an
// unchanged screen, so the CPU spent is what counts.
void ScreenCodecV2::Impl::MarkBlocks(const Pixels* now, bool force) {
  written.clear();
  if (!now) return;
  if (force || !lastImage) {
    for (size_t i = 0; i < blocks.size(); ++i) written.push_back(i);
    return;
  }
  // A grabber gives the previous picture back while the screen stays the same, and a picture
  // is never written while it is held: the same buffer holds the same pixels.
  if (now == lastImage.get()) return;
  MarkChangedBlocks(now->data(), lastImage->data(), width, height, changed.data());
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (changed[i]) written.push_back(i);
  }
}

void ScreenCodecV2::Impl::CompressBlocks(const Pixels& now, bool use15) {
  if (written.empty()) return;
  if (slots.size() < blocks.size() * slotSize) slots.resize(blocks.size() * slotSize);
  std::fill(compressed.begin(), compressed.end(), 0);
  auto task = [&](int participant, size_t n) {
    const size_t i = written[n];
    Deflater& deflater = *deflaters[participant];
    const size_t size = GatherPixels(blocks[i], now.data(), width, use15, deflater.Pixels());
    compressed[i] = deflater.Compress(size, slots.data() + i * slotSize, slotSize);
  };
  if (written.size() < kMinParallelCompress) {
    for (size_t n = 0; n < written.size(); ++n) task(0, n);
  } else {
    pool->Run(written.size(), task);
  }
  for (size_t i : written) {
    if (compressed[i] == 0) {
      log->error("compression failed on block {} of a {}x{} picture", i, width, height);
      throw std::runtime_error("block compression failed");
    }
  }
}

std::vector<uint8_t> ScreenCodecV2::Impl::WriteFrame(uint8_t format) const {
  size_t size = kHeaderSize + 2 * blocks.size();
  for (size_t i : written) size += 1 + compressed[i];
  std::vector<uint8_t> out(size);
  const bool allBlocks = written.size() == blocks.size();
  out[0] = allBlocks ? kKeyFrameByte : kInterFrameByte;
  PutU16(&out[1], kBlockSizeCode + width);
  PutU16(&out[3], kBlockSizeCode + height);
  out[5] = 0x00;
  uint8_t* o = out.data() + kHeaderSize;
  auto next = written.begin();
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (next == written.end() || *next != i) {
      PutU16(o, 0);
      o += 2;
      continue;
    }
    ++next;
    PutU16(o, 1 + compressed[i]);
    o[2] = format;
    std::memcpy(o + 3, slots.data() + i * slotSize, compressed[i]);
    o += 3 + compressed[i];
  }
  return out;
}

FrameSV2 ScreenCodecV2::Impl::Pass(const PicturePtr& picture, bool force, bool empty) {
  if (cleared) throw std::logic_error("ScreenCodecV2 used after Clear");
  if (!empty) {
    const size_t expected = static_cast<size_t>(width) * height;
    if (!picture || picture->size() != expected) {
      throw std::invalid_argument("picture is not " + std::to_string(width) + "x" +
                                  std::to_string(height) + " pixels");
    }
  }
  const bool use15 = bitmapNbColors.load(std::memory_order_relaxed) == kBitmap15;
  MarkBlocks(empty ? nullptr : picture.get(), force);
  if (!empty) CompressBlocks(*picture, use15);
  std::vector<uint8_t> data = WriteFrame(use15 ? kFormat15 : kFormat24);
  const bool isKeyframe = written.size() == blocks.size();
  noFrameChanged = written.empty();
  if (!empty) lastImage = picture;
  return FrameSV2(std::move(data), isKeyframe);
}

int ScreenCodecV2::DefaultThreads() {
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(hardware, 1, kMaxThreads);
}

ScreenCodecV2::ScreenCodecV2(int width, int height, int threads) {
  if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension) {
    // The size fields have 12 bits; a larger value would silently change the block size code.
    throw std::invalid_argument("Screen Video v2 cannot carry a " + std::to_string(width) + "x" +
                                std::to_string(height) + " picture (1 to " +
                                std::to_string(kMaxDimension) + " pixels each way)");
  }
  impl_ = std::make_unique<Impl>(width, height, threads);
}

ScreenCodecV2::~ScreenCodecV2() = default;

void ScreenCodecV2::SetQuality15bits() { impl_->bitmapNbColors = kBitmap15; }
void ScreenCodecV2::SetQuality24bits() { impl_->bitmapNbColors = kBitmap24; }

FrameSV2 ScreenCodecV2::encode(const PicturePtr& picture, bool force) {
  return impl_->Pass(picture, force, false);
}

FrameSV2 ScreenCodecV2::encodeEmptyFrame() { return impl_->Pass(nullptr, false, true); }

bool ScreenCodecV2::NoFrameChanged() const { return impl_->noFrameChanged; }

void ScreenCodecV2::Clear() {
  // Keep the size and the flags readable; drop everything heavy.
  impl_->cleared = true;
  impl_->lastImage.reset();
  impl_->deflaters.clear();
  impl_->pool.reset();
  std::vector<uint8_t>().swap(impl_->slots);
}

int ScreenCodecV2::Width() const { return impl_->width; }
int ScreenCodecV2::Height() const { return impl_->height; }

}  // namespace qln
