// capture_rate: how fast the capture path runs on an X display.
//
//   capture_rate bench [--display :N] [--passes N] [--case static|moving|whole|ffmpeg]
//                                                  grab + encode in a tight loop, a static
//                                                  desktop then a moving region, with the
//                                                  CPU time per pass (mean and median, the
//                                                  grab's share); the static pass beside one
//                                                  compare of two pictures in memory, rounds
//                                                  interleaved; then ffmpeg x11grab with its
//                                                  flashsv2 encoder on the same display (no
//                                                  periodic key frames, start-up cancelled
//                                                  out). --case runs one of them only
//   capture_rate live [--display :N] [--seconds N]   the real capture loop, printing the frames
//                                                  and kilobytes it hands over each second
//   capture_rate idle [--display :N] [--seconds N]   the real capture loop on a still screen:
//                                                  the CPU it costs, in % of one core
//
// Without --display a private 1920x1080 Xvfb is started (and drawn on); with it, the given
// display is used as it is (bench then draws nothing and measures what the desktop shows).
// Every CPU figure is the whole process's (all threads); the machine's load moves absolute
// times, much less the ratios of figures measured side by side.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureManager.h"
#include "platform/linux/XcbScreens.h"
#include "support/peers/XvfbServer.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The whole process: the encoder tests and compresses blocks on worker threads of its own.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::vector<uint32_t> Desktop(int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Flat areas with some detail, like windows on a desktop.
      const bool window = (x / 240 + y / 180) % 3 == 0;
      pixels[static_cast<size_t>(y) * width + x] =
          window ? 0x00f0f0f0 : (((x * 7) ^ (y * 3)) & 0xff) << 8 | 0x00204080;
    }
  }
  return pixels;
}

struct Figures {
  int passes = 0;
  int framesSent = 0;
  double wallMs = 0;
  double cpuMs = 0;
  double grabCpuMs = 0;
  int64_t bytes = 0;
  std::vector<double> passCpuMs;  // one per pass: the median shrugs off a busy machine
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void Print(const char* name, const Figures& f) {
  std::printf("%-24s %6.1f passes/s  cpu %6.2f ms/pass, median %6.2f (grab %5.2f)  "
              "%4d frames sent  %8.1f KB/s\n",
              name, f.passes / (f.wallMs / 1e3), f.cpuMs / f.passes, Median(f.passCpuMs),
              f.grabCpuMs / f.passes, f.framesSent, f.bytes / 1024.0 / (f.wallMs / 1e3));
  std::fflush(stdout);
}

// Grab and encode as fast as possible; `move` draws between passes (not counted).
Figures GrabEncode(qln::IScreens& screens, int passes,
                   const std::function<void(int)>& move) {
  const auto screen = screens.GetDefaultScreen();
  const qln::ScreenRect rect{screen.bounds.x, screen.bounds.y, screen.modeWidth,
                             screen.modeHeight};
  auto grabber = screens.CreateGrabber();
  qln::ScreenCodecV2 codec(rect.width, rect.height);
  codec.encode(grabber->Grab(rect), true);  // the first key frame is not what we measure
  Figures f;
  Clock::duration wall{};
  for (int i = 0; i < passes; ++i) {
    if (move) move(i);
    const auto start = Clock::now();
    const double cpu0 = CpuMs();
    auto picture = grabber->Grab(rect);
    const double cpu1 = CpuMs();
    const auto frame = codec.encode(picture, false);
    const double cpu2 = CpuMs();
    f.cpuMs += cpu2 - cpu0;
    f.passCpuMs.push_back(cpu2 - cpu0);
    f.grabCpuMs += cpu1 - cpu0;
    wall += Clock::now() - start;
    if (!codec.NoFrameChanged()) {
      ++f.framesSent;
      f.bytes += static_cast<int64_t>(frame.Data()->size());
    }
    ++f.passes;
  }
  f.wallMs = Ms(wall);
  return f;
}

// The static pass beside its floor, in the same rounds: one compare of two equal pictures in
// memory (the encoder's change test on two buffers, which an unchanged screen cannot do
// without), and for scale a plain memcmp of two pictures and a memcpy of one.
void StaticBesideCompare(qln::IScreens& screens, int passes) {
  const auto screen = screens.GetDefaultScreen();
  const qln::ScreenRect rect{screen.bounds.x, screen.bounds.y, screen.modeWidth,
                             screen.modeHeight};
  auto grabber = screens.CreateGrabber();
  qln::ScreenCodecV2 codec(rect.width, rect.height);
  codec.encode(grabber->Grab(rect), true);
  const auto a = std::make_shared<const qln::Pixels>(*grabber->Grab(rect));
  const auto b = std::make_shared<const qln::Pixels>(*a);
  qln::ScreenCodecV2 compare(rect.width, rect.height);
  compare.encode(a, false);
  qln::Pixels target(a->size());
  const size_t bytes = a->size() * sizeof(uint32_t);
  std::vector<double> pass, test, cmp, copy;
  volatile int sink = 0;
  for (int i = 0; i < passes; ++i) {
    double t = CpuMs();
    codec.encode(grabber->Grab(rect), false);
    pass.push_back(CpuMs() - t);
    t = CpuMs();
    compare.encode(i % 2 ? a : b, false);  // alternating buffers: a whole test every time
    test.push_back(CpuMs() - t);
    t = CpuMs();
    sink = sink + std::memcmp(a->data(), b->data(), bytes);
    cmp.push_back(CpuMs() - t);
    t = CpuMs();
    std::memcpy(target.data(), (i % 2 ? a : b)->data(), bytes);
    copy.push_back(CpuMs() - t);
  }
  std::printf("static pass beside one compare (CPU ms, medians of %d rounds): pass %.3f, "
              "change test of two pictures %.3f, memcmp %.3f, memcpy of one %.3f; "
              "pass / change test %.2f, pass / memcmp %.2f\n",
              passes, Median(pass), Median(test), Median(cmp), Median(copy),
              Median(pass) / Median(test), Median(pass) / Median(cmp));
  std::fflush(stdout);
}

struct ProcessRun {
  bool ok = false;
  double wallMs = 0;
  double cpuMs = 0;
};

ProcessRun RunAndMeasure(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ProcessRun run;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.wallMs = Ms(Clock::now() - start);
  run.cpuMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
              usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
  return run;
}

// ffmpeg grabbing the same display with its own Screen Video v2 encoder, like our loop: one
// key frame, then only changed blocks (-g 0: no periodic key frames). A run of n frames and
// one of 2n frames cancel start-up and the first key frame out.
void RunFfmpeg(const std::string& display, int width, int height, int frames) {
  auto run = [&](int n) {
    return RunAndMeasure({"ffmpeg", "-v", "fatal", "-f", "x11grab", "-framerate", "60",
                          "-video_size", std::to_string(width) + "x" + std::to_string(height),
                          "-i", display, "-frames:v", std::to_string(n), "-c:v", "flashsv2",
                          "-g", "0", "-fps_mode", "passthrough", "-f", "null", "-"});
  };
  const ProcessRun shortRun = run(frames);
  const ProcessRun longRun = run(2 * frames);
  if (!shortRun.ok || !longRun.ok) {
    std::printf("ffmpeg x11grab + flashsv2: ffmpeg failed or is missing\n");
    return;
  }
  std::printf("%-24s %6.1f frames/s  cpu %6.2f ms/frame (whole process, start-up cancelled "
              "out)\n",
              "ffmpeg x11grab+flashsv2", frames / ((longRun.wallMs - shortRun.wallMs) / 1e3),
              (longRun.cpuMs - shortRun.cpuMs) / frames);
}

int Bench(std::optional<qln::test::XvfbServer>& xvfb, const std::string& display, int passes,
          const std::string& only) {
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  qln::XcbScreens screens(display);
  const auto screen = screens.GetDefaultScreen();
  std::printf("display %s, screen %dx%d\n", display.c_str(), screen.modeWidth,
              screen.modeHeight);
  if (xvfb) xvfb->PutPixels(0, 0, xvfb->Width(), xvfb->Height(), Desktop(xvfb->Width(), xvfb->Height()));
  if (wanted("static")) {
    Print("static desktop", GrabEncode(screens, passes, {}));
    StaticBesideCompare(screens, passes);
  }
  if (xvfb) {
    // A 320x240 region moving across the screen, like a dragged window.
    std::vector<uint32_t> region(320 * 240);
    for (size_t i = 0; i < region.size(); ++i) region[i] = static_cast<uint32_t>(i * 2654435761u) & 0xffffff;
    const auto desktop = Desktop(xvfb->Width(), xvfb->Height());
    if (wanted("moving")) {
      Print("moving 320x240 region", GrabEncode(screens, passes, [&](int i) {
              xvfb->PutPixels((i * 37) % (xvfb->Width() - 320), (i * 23) % (xvfb->Height() - 240),
                              320, 240, region);
            }));
    }
    if (wanted("whole")) {
      Print("whole screen changing", GrabEncode(screens, std::max(1, passes / 5), [&](int i) {
              std::vector<uint32_t> all(desktop);
              for (auto& p : all) p ^= static_cast<uint32_t>(i * 0x010101 + 1);
              xvfb->PutPixels(0, 0, xvfb->Width(), xvfb->Height(), all);
            }));
    }
  }
  if (wanted("ffmpeg")) {
    RunFfmpeg(display, screen.modeWidth, screen.modeHeight, std::max(30, passes / 2));
  }
  return 0;
}

// Counts what the real capture loop hands over.
class Meter final : public qln::ICaptureScreenListener, public qln::ICaptureMouseListener {
 public:
  std::atomic<int> frames{0};
  std::atomic<int> keyFrames{0};
  std::atomic<int64_t> bytes{0};
  void CurrentScreenResChange(int, int) override {}
  void HidePointerCursor() override {}
  void ShowPointerCursor() override {}
  int64_t LengthPendingVideoMsg() override { return 0; }
  void OnCaptureEvent(const qln::CaptureEvent& e) override {
    ++frames;
    if (e.videoData.IsKeyframe()) ++keyFrames;
    bytes += static_cast<int64_t>(e.videoData.Data()->size());
  }
  void OnLastVideoSend(int64_t) override {}
  void OnEscapePress(const qln::NativeEscapePressEvent&) override {}
  void OnMouseMoved(const qln::NativeMouseMoveEvent&) override {}
  void OnMousePressed(const qln::NativeMousePressEvent&) override {}
  void OnMouseWheelMoved(const qln::NativeMouseWheelEvents&) override {}
};

int Live(std::optional<qln::test::XvfbServer>& xvfb, const std::string& display, int seconds) {
  Meter meter;
  qln::CaptureEnvironment env;
  env.screens = std::make_shared<qln::XcbScreens>(display);
  env.geometry = std::make_shared<qln::CaptureGeometry>();
  qln::CaptureManager manager(meter, meter, env);
  std::printf("display %s, capturing %dx%d at (%d,%d)\n", display.c_str(),
              env.geometry->width.load(), env.geometry->height.load(), env.geometry->x.load(),
              env.geometry->y.load());
  manager.StartCapture();
  std::vector<uint32_t> region(200 * 200, 0x00ff8000);
  for (int s = 1; s <= seconds; ++s) {
    const int frames0 = meter.frames;
    const int64_t bytes0 = meter.bytes;
    const double cpu0 = CpuMs();
    // On our own Xvfb, something moves during the odd seconds.
    if (xvfb && s % 2 == 1) {
      xvfb->PutPixels((s * 97) % 1600, (s * 53) % 800, 200, 200, region);
    }
    std::this_thread::sleep_for(1s);
    const double cpu = CpuMs() - cpu0;
    std::printf("t=%3ds  %d frames/s  %7.1f KB/s  cpu %5.1f ms/s  (key frames so far %d)\n", s,
                meter.frames - frames0, (meter.bytes - bytes0) / 1024.0, cpu,
                meter.keyFrames.load());
    std::fflush(stdout);
  }
  manager.StopCapture();
  return 0;
}

// The real capture loop on a screen where nothing moves: what an idle sharing costs.
int Idle(std::optional<qln::test::XvfbServer>& xvfb, const std::string& display, int seconds) {
  if (xvfb) {
    xvfb->PutPixels(0, 0, xvfb->Width(), xvfb->Height(), Desktop(xvfb->Width(), xvfb->Height()));
  }
  Meter meter;
  qln::CaptureEnvironment env;
  env.screens = std::make_shared<qln::XcbScreens>(display);
  env.geometry = std::make_shared<qln::CaptureGeometry>();
  qln::CaptureManager manager(meter, meter, env);
  manager.StartCapture();
  std::this_thread::sleep_for(2s);  // the first key frame is not idling
  const int frames0 = meter.frames;
  const double cpu0 = CpuMs();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = CpuMs() - cpu0;
  const double wall = Ms(Clock::now() - start);
  const int width = env.geometry->width, height = env.geometry->height;
  manager.StopCapture();
  std::printf("idle sharing of %s, %dx%d: %.2f%% of one core (%.1f ms CPU per second, every "
              "thread), %d frames handed over in %d s\n",
              display.c_str(), width, height, 100 * cpu / wall, 1e3 * cpu / wall,
              meter.frames - frames0, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (mode != "bench" && mode != "live" && mode != "idle") {
    std::fprintf(stderr,
                 "usage: %s bench|live|idle [--display :N] [--passes N] [--seconds N] "
                 "[--case NAME]\n",
                 argv[0]);
    return 2;
  }
  std::string display;
  std::string only;
  int passes = 200;
  int seconds = 10;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--display") display = argv[i + 1];
    if (flag == "--passes") passes = std::stoi(argv[i + 1]);
    if (flag == "--seconds") seconds = std::stoi(argv[i + 1]);
    if (flag == "--case") only = argv[i + 1];
  }
  try {
    std::optional<qln::test::XvfbServer> xvfb;
    if (display.empty()) {
      xvfb.emplace();
      display = xvfb->Display();
    }
    if (mode == "bench") return Bench(xvfb, display, passes, only);
    return mode == "live" ? Live(xvfb, display, seconds) : Idle(xvfb, display, seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture_rate: %s\n", e.what());
    return 1;
  }
}
