// codec_compare: our Screen Video v2 encoder beside ffmpeg's (libavcodec's flashsv2, lossless
// 24-bit, one thread) in one process, on the same 1920x1080 pictures in memory, rounds
// interleaved, medians. Times move with the machine's load; the ratios much less.
//
//   codec_compare [--rounds N] [--contents text,photo,...]
//       key frames and inter frames (one word-sized region changed): ours as shipped (its
//       thread pool) and on one thread against ffmpeg, wall and process CPU time (every
//       thread of the process), bytes per frame, and whether ffmpeg's decoder gives the
//       pictures back from our stream.
//       Then the change test alone on a changed frame (every pixel, as shipped, beside the
//       checkerboard of half the pixels that it replaced).
//   codec_compare --change-test [--rounds N] [--contents ...]
//       that change-test section only.
//   codec_compare --deflate-levels [--rounds N] [--contents ...]
//       the key-frame blocks of each content compressed with zlib level 9 and with each
//       libdeflate level: bytes and time, to choose the encoder's level.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchContents.h"
#include "codec/BlockChange.h"
#include "codec/ScreenCodecV2.h"

namespace qln::bench {
namespace {

// ---------------------------------------------------------------------------------------------
// ffmpeg's encoder and decoder through libavcodec.

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

void Check(int result, const char* what) {
  if (result < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
  }
}

// A reference-counted BGR24 frame, so that sending it again never copies its pixels.
FramePtr BgrFrame(const Pixels& picture) {
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_BGR24;
  frame->width = kWidth;
  frame->height = kHeight;
  Check(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
  const std::vector<uint8_t> bgr = ToBgr24(picture);
  for (int y = 0; y < kHeight; ++y) {
    std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                bgr.data() + static_cast<size_t>(y) * kWidth * 3, kWidth * 3);
  }
  return frame;
}

// ffmpeg's flashsv2 encoder as its command line runs it with -q:v 1: 24-bit colour, zlib 9,
// one thread. Its 15/7 colour mode is lossy and chosen when the stream exceeds the bit rate;
// an unreachable bit rate keeps it lossless. everyFrameKey makes every frame a key frame;
// otherwise only the first is (no periodic key frames, no key frames it would recommend).
class FfmpegEncoder {
 public:
  explicit FfmpegEncoder(bool everyFrameKey) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLASHSV2);
    if (!codec) throw std::runtime_error("libavcodec has no flashsv2 encoder");
    context_.reset(avcodec_alloc_context3(codec));
    context_->width = kWidth;
    context_->height = kHeight;
    context_->pix_fmt = AV_PIX_FMT_BGR24;
    context_->time_base = {1, 25};
    context_->gop_size = everyFrameKey ? 1 : 0;
    context_->bit_rate = int64_t{1} << 40;
    context_->thread_count = 1;
    context_->flags |= AV_CODEC_FLAG_QSCALE;
    context_->global_quality = FF_QP2LAMBDA;
    Check(avcodec_open2(context_.get(), codec, nullptr), "avcodec_open2 (flashsv2 encoder)");
  }

  // One frame in, one packet out; returns its bytes.
  std::vector<uint8_t> Encode(AVFrame* frame) {
    frame->pts = pts_++;
    Check(avcodec_send_frame(context_.get(), frame), "avcodec_send_frame");
    Check(avcodec_receive_packet(context_.get(), packet_.get()), "avcodec_receive_packet");
    std::vector<uint8_t> bytes(packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_.get());
    return bytes;
  }

 private:
  CodecContextPtr context_;
  PacketPtr packet_{av_packet_alloc()};
  int64_t pts_ = 0;
};

// ffmpeg's Screen Video v2 decoder: the pictures a viewer sees, as BGR24 rows.
class FfmpegDecoder {
 public:
  FfmpegDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_FLASHSV2);
    if (!codec) throw std::runtime_error("libavcodec has no flashsv2 decoder");
    context_.reset(avcodec_alloc_context3(codec));
    Check(avcodec_open2(context_.get(), codec, nullptr), "avcodec_open2 (flashsv2 decoder)");
  }

  // Our frames carry the FLV video tag header byte; the decoder takes the packet after it.
  std::vector<uint8_t> Decode(const std::vector<uint8_t>& tagBody) {
    PacketPtr packet(av_packet_alloc());
    Check(av_new_packet(packet.get(), static_cast<int>(tagBody.size() - 1)), "av_new_packet");
    std::memcpy(packet->data, tagBody.data() + 1, tagBody.size() - 1);
    Check(avcodec_send_packet(context_.get(), packet.get()), "avcodec_send_packet");
    Check(avcodec_receive_frame(context_.get(), frame_.get()), "avcodec_receive_frame");
    std::vector<uint8_t> bgr(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(bgr.data() + static_cast<size_t>(y) * kWidth * 3,
                  frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0], kWidth * 3);
    }
    av_frame_unref(frame_.get());
    return bgr;
  }

 private:
  CodecContextPtr context_;
  FramePtr frame_{av_frame_alloc()};
};

// ---------------------------------------------------------------------------------------------
// Interleaved rounds.

struct Sample {
  double wallMs = 0;
  double cpuMs = 0;
  size_t bytes = 0;
};

struct Contender {
  std::string name;
  std::function<size_t()> step;  // encodes one frame, returns its size
  std::vector<Sample> samples;

  double WallMedian() const { return Median(Collect(&Sample::wallMs)); }
  double CpuMedian() const { return Median(Collect(&Sample::cpuMs)); }
  double MeanBytes() const {
    double sum = 0;
    for (const Sample& s : samples) sum += static_cast<double>(s.bytes);
    return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
  }

 private:
  std::vector<double> Collect(double Sample::*field) const {
    std::vector<double> v;
    for (const Sample& s : samples) v.push_back(s.*field);
    return v;
  }
};

// Each round runs every contender once, starting with a different one each round so that no
// contender always follows the same neighbour.
void RunRounds(std::vector<Contender>& contenders, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      Contender& c = contenders[(round + k) % contenders.size()];
      const double wall0 = WallMs();
      const double cpu0 = ProcessCpuMs();
      const size_t bytes = c.step();
      c.samples.push_back({WallMs() - wall0, ProcessCpuMs() - cpu0, bytes});
    }
  }
}

size_t Encoded(const FrameSV2& frame) { return frame.Data()->size(); }

// Our 24-bit stream of picture, changed, picture, changed as ffmpeg decodes it.
bool DecodesBack(const Content& content) {
  ScreenCodecV2 codec(kWidth, kHeight);
  codec.SetQuality24bits();
  FfmpegDecoder decoder;
  for (const PicturePtr& p : {content.picture, content.changed, content.picture, content.changed}) {
    if (decoder.Decode(*codec.encode(p, false).Data()) != ToBgr24(*p)) return false;
  }
  return true;
}

void PrintHeader(const char* kind) {
  std::printf("\n== %s, 1920x1080, 24-bit (ffmpeg: flashsv2 lossless, one thread) ==\n", kind);
  std::printf("%-8s %9s %9s %9s %9s %9s %10s %10s   %-24s %s\n", "content", "ours ms", "ours cpu",
              "ours 1t", "ffmpeg ms", "ffmpeg cpu", "ours B", "ffmpeg B",
              "rate x shipped (cpu x)", "rate x thread for thread");
}

void PrintRow(const std::string& content, const Contender& shipped, const Contender& single,
              const Contender& ffmpeg) {
  const double rateShipped = ffmpeg.WallMedian() / shipped.WallMedian();
  const double cpuShipped = ffmpeg.CpuMedian() / shipped.CpuMedian();
  const double rateSingle = ffmpeg.CpuMedian() / single.CpuMedian();
  std::printf("%-8s %9.2f %9.2f %9.2f %9.2f %9.2f %10.0f %10.0f   %5.2f (%5.2f)%12s %5.2f\n",
              content.c_str(), shipped.WallMedian(), shipped.CpuMedian(), single.CpuMedian(),
              ffmpeg.WallMedian(), ffmpeg.CpuMedian(), shipped.MeanBytes(), ffmpeg.MeanBytes(),
              rateShipped, cpuShipped, "", rateSingle);
  std::fflush(stdout);
}

void CompareKeyFrames(const std::vector<Content>& contents, int rounds) {
  PrintHeader("key frames");
  for (const Content& content : contents) {
    ScreenCodecV2 shipped(kWidth, kHeight);
    ScreenCodecV2 single(kWidth, kHeight, 1);
    shipped.SetQuality24bits();
    single.SetQuality24bits();
    FfmpegEncoder ffmpeg(true);
    FramePtr frame = BgrFrame(*content.picture);
    std::vector<Contender> c = {
        {"ours", [&] { return Encoded(shipped.encode(content.picture, true)); }, {}},
        {"ours 1t", [&] { return Encoded(single.encode(content.picture, true)); }, {}},
        {"ffmpeg", [&] { return ffmpeg.Encode(frame.get()).size(); }, {}}};
    RunRounds(c, rounds);
    PrintRow(content.name, c[0], c[1], c[2]);
  }
}

// Every frame differs from the one before in the changed region only.
void CompareInterFrames(const std::vector<Content>& contents, int rounds) {
  PrintHeader("inter frames, one 120x18 region changed");
  for (const Content& content : contents) {
    ScreenCodecV2 shipped(kWidth, kHeight);
    ScreenCodecV2 single(kWidth, kHeight, 1);
    shipped.SetQuality24bits();
    single.SetQuality24bits();
    FfmpegEncoder ffmpeg(false);
    FramePtr frames[2] = {BgrFrame(*content.picture), BgrFrame(*content.changed)};
    const PicturePtr pictures[2] = {content.picture, content.changed};
    // The first frame of each is a key frame; the rounds start with the changed picture.
    shipped.encode(pictures[0], false);
    single.encode(pictures[0], false);
    ffmpeg.Encode(frames[0].get());
    int nShipped = 1, nSingle = 1, nFfmpeg = 1;
    std::vector<Contender> c = {
        {"ours", [&] { return Encoded(shipped.encode(pictures[nShipped++ % 2], false)); }, {}},
        {"ours 1t", [&] { return Encoded(single.encode(pictures[nSingle++ % 2], false)); }, {}},
        {"ffmpeg", [&] { return ffmpeg.Encode(frames[nFfmpeg++ % 2].get()).size(); }, {}}};
    RunRounds(c, rounds);
    PrintRow(content.name, c[0], c[1], c[2]);
  }
}

// Our shipped profile is 15-bit; ffmpeg has no lossless counterpart, so it stands alone.
void OursFifteenBit(const std::vector<Content>& contents, int rounds) {
  std::printf("\n== ours in the 15-bit profile (the default), key frames ==\n");
  std::printf("%-8s %9s %9s %9s %10s\n", "content", "ours ms", "ours cpu", "ours 1t", "ours B");
  for (const Content& content : contents) {
    ScreenCodecV2 shipped(kWidth, kHeight);
    ScreenCodecV2 single(kWidth, kHeight, 1);
    std::vector<Contender> c = {
        {"ours", [&] { return Encoded(shipped.encode(content.picture, true)); }, {}},
        {"ours 1t", [&] { return Encoded(single.encode(content.picture, true)); }, {}}};
    RunRounds(c, rounds);
    std::printf("%-8s %9.2f %9.2f %9.2f %10.0f\n", content.name.c_str(), c[0].WallMedian(),
                c[0].CpuMedian(), c[1].CpuMedian(), c[0].MeanBytes());
  }
}

// ---------------------------------------------------------------------------------------------
// The change test alone, on each content's picture against its changed twin.

// The test the encoder ran before it compared every pixel: only the pixels with an even column +
// row, each pixel pair read as one 64-bit word masked to its sampled half (the even column is
// the low half on this little-endian machine), a pixel row at a time across the width. 1920 is
// a whole number of blocks, so there is no short block to care for.
void CheckerboardTest(const uint32_t* now, const uint32_t* last, uint8_t* changed) {
  constexpr uint64_t kEvenRow = 0x00FFFFFF, kOddRow = kEvenRow << 32;
  constexpr int kColumns = kWidth / 32;
  for (int bottom = kHeight; bottom > 0; bottom -= 32, changed += kColumns) {
    std::fill(changed, changed + kColumns, 0);
    for (int r = std::max(0, bottom - 32); r < bottom; ++r) {
      const uint64_t mask = r & 1 ? kOddRow : kEvenRow;
      for (int c = 0; c < kColumns; ++c) {
        if (changed[c]) continue;
        const size_t at = static_cast<size_t>(r) * kWidth + c * 32;
        uint64_t diff = 0;
        for (int i = 0; i < 16; ++i) {
          uint64_t a, z;
          std::memcpy(&a, now + at + 2 * i, sizeof a);
          std::memcpy(&z, last + at + 2 * i, sizeof z);
          diff |= (a ^ z) & mask;
        }
        changed[c] = diff != 0;
      }
    }
  }
}

size_t Count(const std::vector<uint8_t>& changed) {
  return static_cast<size_t>(std::count(changed.begin(), changed.end(), 1));
}

// CPU time, since the test runs on the encoding thread alone; the whole changed frame (one
// thread, 15-bit, every pixel compared) for scale.
void CompareChangeTests(const std::vector<Content>& contents, int rounds) {
  std::printf("\n== change test of a changed frame (picture against its twin), CPU ms, medians of "
              "%d rounds ==\n", rounds);
  std::printf("%-8s %12s %12s %15s %14s %12s %14s\n", "content", "checkerboard", "every pixel",
              "every / checker", "blocks (c/e)", "frame 1t", "every / frame");
  constexpr size_t kBlocks = (kWidth / 32) * ((kHeight + 31) / 32);
  for (const Content& content : contents) {
    const uint32_t* now = content.changed->data();
    const uint32_t* last = content.picture->data();
    std::vector<uint8_t> checker(kBlocks), every(kBlocks);
    ScreenCodecV2 single(kWidth, kHeight, 1);
    const PicturePtr pictures[2] = {content.picture, content.changed};
    single.encode(pictures[0], false);
    int n = 1;
    std::vector<Contender> c = {
        {"checkerboard", [&] { CheckerboardTest(now, last, checker.data()); return Count(checker); },
         {}},
        {"every pixel",
         [&] { MarkChangedBlocks(now, last, kWidth, kHeight, every.data()); return Count(every); },
         {}},
        {"frame 1t", [&] { return Encoded(single.encode(pictures[n++ % 2], false)); }, {}}};
    RunRounds(c, rounds);
    std::printf("%-8s %12.3f %12.3f %15.2f %8zu/%-5zu %12.3f %14.2f\n", content.name.c_str(),
                c[0].CpuMedian(), c[1].CpuMedian(), c[1].CpuMedian() / c[0].CpuMedian(),
                Count(checker), Count(every), c[2].CpuMedian(),
                c[1].CpuMedian() / c[2].CpuMedian());
    std::fflush(stdout);
  }
}

int Compare(const std::vector<Content>& contents, int rounds) {
  std::printf("decoded back by ffmpeg (24-bit, key and inter frames):");
  for (const Content& content : contents) {
    std::printf(" %s %s", content.name.c_str(), DecodesBack(content) ? "yes" : "NO");
  }
  std::printf("\nour threads as shipped: %d; medians of %d rounds; ratios are ffmpeg / ours\n",
              ScreenCodecV2::DefaultThreads(), rounds);
  CompareKeyFrames(contents, rounds);
  CompareInterFrames(contents, rounds * 4);
  OursFifteenBit(contents, rounds);
  CompareChangeTests(contents, rounds * 4);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// zlib level 9 against the libdeflate levels, on the blocks of a key frame.

// The pixel bytes of every 32 x 32 block, laid out as the encoder compresses them: block rows
// from the bottom up, each block's rows from its lowest up, 15-bit or BGR pixels.
std::vector<std::vector<uint8_t>> KeyFrameBlocks(const Pixels& picture, bool use15) {
  std::vector<std::vector<uint8_t>> blocks;
  for (int bottom = kHeight; bottom > 0; bottom -= 32) {
    const int top = std::max(0, bottom - 32);
    for (int x = 0; x < kWidth; x += 32) {
      std::vector<uint8_t> bytes;
      for (int r = bottom - 1; r >= top; --r) {
        for (int c = x; c < std::min(kWidth, x + 32); ++c) {
          const uint32_t v = picture[static_cast<size_t>(r) * kWidth + c];
          if (use15) {
            const uint32_t packed =
                0x8000 | ((v >> 19) & 0x1F) << 10 | ((v >> 11) & 0x1F) << 5 | ((v >> 3) & 0x1F);
            bytes.insert(bytes.end(), {uint8_t(packed >> 8), uint8_t(packed)});
          } else {
            bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
          }
        }
      }
      blocks.push_back(std::move(bytes));
    }
  }
  return blocks;
}

size_t ZlibBlocks(const std::vector<std::vector<uint8_t>>& blocks, z_stream& stream,
                  std::vector<uint8_t>& out) {
  size_t total = 0;
  for (const auto& block : blocks) {
    deflateReset(&stream);
    stream.next_in = const_cast<uint8_t*>(block.data());
    stream.avail_in = static_cast<uInt>(block.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib failed");
    total += out.size() - stream.avail_out;
  }
  return total;
}

size_t LibdeflateBlocks(const std::vector<std::vector<uint8_t>>& blocks,
                        libdeflate_compressor* compressor, std::vector<uint8_t>& out) {
  size_t total = 0;
  for (const auto& block : blocks) {
    const size_t n = libdeflate_zlib_compress(compressor, block.data(), block.size(), out.data(),
                                              out.size());
    if (n == 0) throw std::runtime_error("libdeflate failed");
    total += n;
  }
  return total;
}

int DeflateLevels(const std::vector<Content>& contents, int rounds) {
  constexpr int kLevels = 12;
  struct Totals {
    double bytes = 0, ms = 0;
  };
  std::vector<Totals> totals(kLevels + 1);  // [0] = zlib 9
  std::vector<double> worstExcess(kLevels + 1, -1e9);
  std::printf("key-frame blocks, bytes and CPU ms per frame (one thread), medians of %d rounds\n",
              rounds);
  std::printf("%-8s %-5s %10s %8s |", "content", "bits", "zlib 9 B", "ms");
  for (int level = 1; level <= kLevels; ++level) std::printf("  L%-2d size%%  time x |", level);
  std::printf("\n");
  z_stream stream{};
  deflateInit(&stream, Z_BEST_COMPRESSION);
  std::vector<libdeflate_compressor*> compressors;
  for (int level = 1; level <= kLevels; ++level) {
    compressors.push_back(libdeflate_alloc_compressor(level));
  }
  std::vector<uint8_t> out(64 * 1024);
  for (const Content& content : contents) {
    for (bool use15 : {true, false}) {
      const auto blocks = KeyFrameBlocks(*content.picture, use15);
      std::vector<Contender> c;
      c.push_back({"zlib 9", [&] { return ZlibBlocks(blocks, stream, out); }, {}});
      for (int level = 1; level <= kLevels; ++level) {
        c.push_back({"L" + std::to_string(level),
                     [&, level] { return LibdeflateBlocks(blocks, compressors[level - 1], out); },
                     {}});
      }
      RunRounds(c, rounds);
      const double zlibBytes = c[0].MeanBytes(), zlibMs = c[0].CpuMedian();
      std::printf("%-8s %-5s %10.0f %8.2f |", content.name.c_str(), use15 ? "15" : "24",
                  zlibBytes, zlibMs);
      for (int i = 0; i <= kLevels; ++i) {
        totals[i].bytes += c[i].MeanBytes();
        totals[i].ms += c[i].CpuMedian();
        const double excess = 100 * (c[i].MeanBytes() / zlibBytes - 1);
        worstExcess[i] = std::max(worstExcess[i], excess);
        if (i > 0) std::printf("  %+6.2f%%  %5.2f |", excess, c[i].CpuMedian() / zlibMs);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  std::printf("%-14s %10.0f %8.2f |", "all", totals[0].bytes, totals[0].ms);
  for (int i = 1; i <= kLevels; ++i) {
    std::printf("  %+6.2f%%  %5.2f |", 100 * (totals[i].bytes / totals[0].bytes - 1),
                totals[i].ms / totals[0].ms);
  }
  std::printf("\n%-25s |", "largest excess");
  for (int i = 1; i <= kLevels; ++i) std::printf("  %+6.2f%%         |", worstExcess[i]);
  std::printf("\n");
  for (auto* compressor : compressors) libdeflate_free_compressor(compressor);
  deflateEnd(&stream);
  return 0;
}

std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

}  // namespace
}  // namespace qln::bench

int main(int argc, char** argv) {
  using namespace qln::bench;
  bool levels = false, changeTest = false;
  int rounds = 15;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--deflate-levels") {
      levels = true;
    } else if (flag == "--change-test") {
      changeTest = true;
    } else if (flag == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (flag == "--contents" && i + 1 < argc) {
      only = SplitNames(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--deflate-levels | --change-test] [--rounds N] [--contents a,b,...]\n",
                   argv[0]);
      return 2;
    }
  }
  try {
    const auto contents = Contents(only);
    if (changeTest) {
      CompareChangeTests(contents, rounds * 4);
      return 0;
    }
    return levels ? DeflateLevels(contents, rounds) : Compare(contents, rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "codec_compare: %s\n", e.what());
    return 1;
  }
}
