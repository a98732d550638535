// Our encoder alone on 1920x1080 pictures (google benchmark): key frames (on all threads and on
// one), inter frames with one small changed region, and idle frames (nothing changed) of
// text, photo, noise and desktop content, in both profiles. The CPU column is the whole
// process's, the encoder's pool threads included. codec_compare sets ffmpeg's encoder beside it.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchContents.h"

namespace qln::bench {
namespace {

void Report(benchmark::State& state, size_t bytes, size_t frames) {
  state.counters["bytes/frame"] = frames ? static_cast<double>(bytes) / frames : 0;
}

void KeyFrames(benchmark::State& state, const Content* content, bool use24, int threads) {
  ScreenCodecV2 codec(kWidth, kHeight, threads);
  if (use24) codec.SetQuality24bits();
  size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    bytes += codec.encode(content->picture, true).Data()->size();
    ++frames;
  }
  Report(state, bytes, frames);
}

// Alternates the picture and its changed twin, so every pass sends the changed blocks.
void InterFrames(benchmark::State& state, const Content* content, bool use24, int threads) {
  ScreenCodecV2 codec(kWidth, kHeight, threads);
  if (use24) codec.SetQuality24bits();
  codec.encode(content->picture, false);
  size_t bytes = 0, frames = 0;
  bool odd = true;
  for (auto _ : state) {
    bytes += codec.encode(odd ? content->changed : content->picture, false).Data()->size();
    odd = !odd;
    ++frames;
  }
  Report(state, bytes, frames);
}

// Nothing changed: the cost of the change test alone on two equal pictures. The buffers
// alternate, since the very same buffer again is known unchanged without a test.
void IdleFrames(benchmark::State& state, const Content* content) {
  ScreenCodecV2 codec(kWidth, kHeight);
  const PicturePtr pictures[2] = {content->picture,
                                  std::make_shared<const Pixels>(*content->picture)};
  codec.encode(pictures[0], false);
  size_t n = 1;
  for (auto _ : state) benchmark::DoNotOptimize(codec.encode(pictures[n++ % 2], false));
}

void RegisterAll(const std::vector<Content>& contents) {
  for (const Content& c : contents) {
    for (bool use24 : {false, true}) {
      const std::string profile = use24 ? "24bit" : "15bit";
      for (int threads : {ScreenCodecV2::DefaultThreads(), 1}) {
        const std::string suffix = threads == 1 ? "/serial" : "";
        benchmark::RegisterBenchmark(("key/" + c.name + "/" + profile + suffix).c_str(),
                                     KeyFrames, &c, use24, threads)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
      }
      benchmark::RegisterBenchmark(("inter/" + c.name + "/" + profile).c_str(), InterFrames, &c,
                                   use24, ScreenCodecV2::DefaultThreads())
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("idle/" + c.name).c_str(), IdleFrames, &c)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
}

}  // namespace
}  // namespace qln::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  static const auto contents = qln::bench::Contents();
  qln::bench::RegisterAll(contents);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
