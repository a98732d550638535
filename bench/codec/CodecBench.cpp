// Encoder speed and size on 1920x1080 pictures: key frames (on all threads and on one), inter
// frames with one small changed region, and idle frames (nothing changed) of screen-like text,
// photo-like and noise content, in both profiles.
//
//   codec_bench [benchmark flags]      runs the benchmarks (ms/frame, bytes/frame)
//   codec_bench --write-frames DIR     writes the same pictures as raw bgr24 for ffmpeg and
//                                      our 24-bit stream of them as FLV (compare-ffmpeg.sh)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "codec/ScreenCodecV2.h"
#include "mediaserver/FlvWriter.h"

namespace qln {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The inter frames' change: a word typed into a line of text.
constexpr int kChangeX = 610, kChangeY = 500, kChangeW = 120, kChangeH = 18;

// A desktop with a window of anti-aliased text: white page, grey chrome, a blue title bar and
// lines of glyphs drawn from a small font of random shapes with soft edges.
Pixels TextPicture(uint32_t seed) {
  std::mt19937 rng(seed);
  constexpr int kGlyphW = 8, kGlyphH = 14, kGlyphs = 70;
  std::vector<uint8_t> font(kGlyphs * kGlyphW * kGlyphH, 0);
  for (int g = 0; g < kGlyphs; ++g) {
    for (int stroke = 0; stroke < 3; ++stroke) {
      const bool vertical = rng() % 2;
      const int at = 1 + rng() % (vertical ? kGlyphW - 2 : kGlyphH - 4);
      for (int t = 2; t < (vertical ? kGlyphH - 2 : kGlyphW - 1); ++t) {
        const int x = vertical ? at : t, y = vertical ? t : at + 2;
        font[(g * kGlyphH + y) * kGlyphW + x] = 255;
        // Anti-aliasing: half-covered neighbours.
        const int nx = vertical ? x + 1 : x, ny = vertical ? y : y + 1;
        uint8_t& n = font[(g * kGlyphH + ny) * kGlyphW + nx];
        n = std::max<uint8_t>(n, 96 + rng() % 64);
      }
    }
  }
  Pixels p(static_cast<size_t>(kWidth) * kHeight, 0x3A6EA5);  // desktop
  auto fill = [&](int x0, int y0, int x1, int y1, uint32_t colour) {
    for (int y = y0; y < y1; ++y) std::fill(&p[y * kWidth + x0], &p[y * kWidth + x1], colour);
  };
  fill(100, 60, 1820, 1000, 0xF0F0F0);  // window
  fill(100, 60, 1820, 90, 0x2B579A);    // title bar
  fill(120, 110, 1800, 980, 0xFFFFFF);  // page
  fill(0, 1040, 1920, 1080, 0x202020);  // task bar
  for (int line = 0; line < 42; ++line) {
    const int y0 = 130 + line * 20;
    int x = 140 + (rng() % 3) * 32;
    const int end = 1500 + static_cast<int>(rng() % 280);
    while (x + kGlyphW < end) {
      if (rng() % 7 == 0) {  // a space
        x += kGlyphW;
        continue;
      }
      const int g = static_cast<int>(rng() % kGlyphs);
      for (int y = 0; y < kGlyphH; ++y) {
        for (int gx = 0; gx < kGlyphW; ++gx) {
          const uint32_t ink = 255 - font[(g * kGlyphH + y) * kGlyphW + gx];
          if (ink != 255) p[(y0 + y) * kWidth + x + gx] = ink << 16 | ink << 8 | ink;
        }
      }
      x += kGlyphW;
    }
  }
  return p;
}

// Smooth colour fields with sensor-like grain.
Pixels PhotoPicture(uint32_t seed) {
  std::mt19937 rng(seed);
  Pixels p(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      auto channel = [&](double a, double b, double phase) {
        const double v = 128 + 90 * std::sin(x / a + y / b + phase) + 30 * std::sin(x * y / 9e4);
        return static_cast<uint32_t>(std::clamp(v + static_cast<int>(rng() % 9) - 4, 0.0, 255.0));
      };
      p[y * kWidth + x] = channel(97, 53, 0) << 16 | channel(71, 133, 1) << 8 | channel(211, 61, 2);
    }
  }
  return p;
}

Pixels NoisePicture(uint32_t seed) {
  std::mt19937 rng(seed);
  Pixels p(static_cast<size_t>(kWidth) * kHeight);
  for (auto& v : p) v = rng() & 0xFFFFFF;
  return p;
}

// The same picture with the changed region redrawn (every pixel of it differs).
Pixels Changed(const Pixels& base) {
  Pixels p = base;
  for (int y = kChangeY; y < kChangeY + kChangeH; ++y) {
    for (int x = kChangeX; x < kChangeX + kChangeW; ++x) p[y * kWidth + x] ^= 0x5A5A5A;
  }
  return p;
}

struct Content {
  const char* name;
  Pixels (*make)(uint32_t);
};
const Content kContents[] = {{"text", TextPicture}, {"photo", PhotoPicture}, {"noise", NoisePicture}};

struct Pictures {
  PicturePtr a, b;
};

const Pictures& PicturesOf(const Content& content) {
  static std::map<std::string, Pictures> cache;
  auto& entry = cache[content.name];
  if (!entry.a) {
    entry.a = std::make_shared<Pixels>(content.make(1));
    entry.b = std::make_shared<Pixels>(Changed(*entry.a));
  }
  return entry;
}

void Report(benchmark::State& state, size_t bytes, size_t frames) {
  state.counters["bytes/frame"] = frames ? static_cast<double>(bytes) / frames : 0;
}

void KeyFrames(benchmark::State& state, const Content* content, bool use24, int threads) {
  const Pictures& pictures = PicturesOf(*content);
  ScreenCodecV2 codec(kWidth, kHeight, threads);
  if (use24) codec.SetQuality24bits();
  size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    bytes += codec.encode(pictures.a, true).Data()->size();
    ++frames;
  }
  Report(state, bytes, frames);
}

// Alternates the picture and its changed twin, so every pass sends the changed blocks.
void InterFrames(benchmark::State& state, const Content* content, bool use24, int threads) {
  const Pictures& pictures = PicturesOf(*content);
  ScreenCodecV2 codec(kWidth, kHeight, threads);
  if (use24) codec.SetQuality24bits();
  codec.encode(pictures.a, false);
  size_t bytes = 0, frames = 0;
  bool odd = true;
  for (auto _ : state) {
    bytes += codec.encode(odd ? pictures.b : pictures.a, false).Data()->size();
    odd = !odd;
    ++frames;
  }
  Report(state, bytes, frames);
}

// Nothing changed: the cost of the change test alone (an idle screen).
void IdleFrames(benchmark::State& state, const Content* content) {
  const Pictures& pictures = PicturesOf(*content);
  ScreenCodecV2 codec(kWidth, kHeight);
  codec.encode(pictures.a, false);
  const auto copy = std::make_shared<Pixels>(*pictures.a);
  for (auto _ : state) benchmark::DoNotOptimize(codec.encode(copy, false));
}

void RegisterAll() {
  for (const Content& c : kContents) {
    for (bool use24 : {false, true}) {
      const std::string profile = use24 ? "24bit" : "15bit";
      for (int threads : {ScreenCodecV2::DefaultThreads(), 1}) {
        const std::string suffix = threads == 1 ? "/serial" : "";
        benchmark::RegisterBenchmark(("key/" + std::string(c.name) + "/" + profile + suffix).c_str(),
                                     KeyFrames, &c, use24, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      benchmark::RegisterBenchmark(("inter/" + std::string(c.name) + "/" + profile).c_str(),
                                   InterFrames, &c, use24, ScreenCodecV2::DefaultThreads())
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    // The CPU column counts every thread of the process, the encoder's own included.
    benchmark::RegisterBenchmark(("idle/" + std::string(c.name)).c_str(), IdleFrames, &c)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
}

void WriteRaw(const std::string& path, const std::vector<const Pixels*>& frames) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> row(kWidth * 3);
  for (const Pixels* f : frames) {
    for (size_t i = 0; i < f->size(); ++i) {
      const uint32_t v = (*f)[i];
      const uint8_t bgr[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
      out.write(reinterpret_cast<const char*>(bgr), 3);
    }
  }
}

// For each content: NAME.bgr24 (the picture), NAME-ab.bgr24 (picture, twin, picture, twin) and
// NAME-ab.flv (our 24-bit stream of those four frames).
int WriteFrames(const std::string& dir) {
  for (const Content& c : kContents) {
    const Pictures& p = PicturesOf(c);
    const std::string base = dir + "/" + c.name;
    WriteRaw(base + ".bgr24", {p.a.get()});
    WriteRaw(base + "-ab.bgr24", {p.a.get(), p.b.get(), p.a.get(), p.b.get()});
    ScreenCodecV2 codec(kWidth, kHeight);
    codec.SetQuality24bits();
    mediaserver::FlvWriter flv;
    uint32_t ts = 0;
    for (const PicturePtr& picture : {p.a, p.b, p.a, p.b}) {
      flv.AddVideoTag(ts, *codec.encode(picture, false).Data());
      ts += 100;
    }
    flv.Save(base + "-ab.flv");
  }
  return 0;
}

}  // namespace
}  // namespace qln

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-frames") == 0) return qln::WriteFrames(argv[2]);
  qln::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
