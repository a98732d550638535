#include "BenchContents.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "platform/linux/XcbScreens.h"
#include "support/fakes/TestEnv.h"
#include "support/peers/XvfbServer.h"

namespace qln::bench {
namespace {

using namespace std::chrono_literals;

// The inter frames' change: a word typed into a line of text.
constexpr int kChangeX = 610, kChangeY = 500, kChangeW = 120, kChangeH = 18;

void Fill(Pixels& p, int x0, int y0, int x1, int y1, uint32_t colour) {
  for (int y = y0; y < y1; ++y) std::fill(&p[y * kWidth + x0], &p[y * kWidth + x1], colour);
}

// A desktop with a window of anti-aliased text: white page, grey chrome, a blue title bar and
// lines of glyphs drawn from a small font of random shapes with soft edges.
Pixels TextPicture() {
  std::mt19937 rng(1);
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
  Fill(p, 100, 60, 1820, 1000, 0xF0F0F0);  // window
  Fill(p, 100, 60, 1820, 90, 0x2B579A);    // title bar
  Fill(p, 120, 110, 1800, 980, 0xFFFFFF);  // page
  Fill(p, 0, 1040, 1920, 1080, 0x202020);  // task bar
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
Pixels PhotoPicture() {
  std::mt19937 rng(1);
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

Pixels NoisePicture() {
  std::mt19937 rng(1);
  Pixels p(static_cast<size_t>(kWidth) * kHeight);
  for (auto& v : p) v = rng() & 0xFFFFFF;
  return p;
}

// Lines like those of our own log, for a text window of the desktop.
std::string LogText() {
  static const char* const kThreads[] = {"CaptureScreen", "captureEventDispatcher", "main",
                                         "NetConnection", "RdcThread"};
  static const char* const kMessages[] = {
      "Set Capture to Screen 1 w:1920, h:1080, x:0, y: 0",
      "Thread CaptureScreen started",
      "ScreenCapture raise up capture frame to 2",
      "Send video message, 2 pending",
      "Call RequestAuthorization",
      "onRequestAuthorization 0",
      "NetStream.Publish.Start",
      "Apply new quality Quality",
      "Change quality to Quality",
      "KeepAlivePlugin answered true"};
  std::mt19937 rng(7);
  std::string text;
  int ms = 0;
  for (int line = 0; line < 46; ++line) {
    ms += static_cast<int>(rng() % 900);
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, "2024-03-05 10:%02d:%02d,%03d [%s] DEBUG %s\n",
                  15 + ms / 60000, ms / 1000 % 60, ms % 1000, kThreads[rng() % 5],
                  kMessages[rng() % 10]);
    text += buffer;
  }
  return text;
}

// A private Xvfb with a coloured root, a text window, a font table, a font chooser and a
// question box, grabbed once everything has drawn itself. Throws when it cannot be made.
Pixels DesktopPicture() {
  if (!test::XvfbServer::Available()) throw std::runtime_error("Xvfb is not installed");
  test::XvfbServer xvfb;
  test::TempDir dir;
  const auto textFile = dir.path() / "log.txt";
  test::WriteFile(textFile, LogText());
  if (xvfb.RunClient({test::FindProgram("xsetroot"), "-solid", "#3a6ea5"}).status != 0) {
    throw std::runtime_error("xsetroot failed");
  }
  const std::vector<std::vector<std::string>> clients = {
      {"xmessage", "-geometry", "900x700+40+40", "-file", textFile.string()},
      {"xfd", "-geometry", "+980+40", "-fn", "fixed"},
      {"xfontsel", "-geometry", "860x300+980+700"},
      {"xmessage", "-geometry", "+1000+1000", "-buttons", "Yes,No,Cancel",
       "Stop sharing your screen?"}};
  std::vector<std::unique_ptr<test::Subprocess>> running;
  for (const auto& argv : clients) {
    test::Subprocess::Options options;
    options.argv = argv;
    options.argv[0] = test::FindProgram(argv[0]);
    options.env = {"DISPLAY=" + xvfb.Display()};
    options.stderrPath = dir.path() / "clients.err";
    running.push_back(std::make_unique<test::Subprocess>(options));
  }
  // Settled: every client connected and two grabs a moment apart are the same.
  XcbScreens screens(xvfb.Display());
  auto grabber = screens.CreateGrabber();
  const ScreenRect rect{0, 0, kWidth, kHeight};
  Pixels last;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(300ms);
    const auto listed = xvfb.RunClient({test::FindProgram("xlsclients")});
    const auto count = std::count(listed.out.begin(), listed.out.end(), '\n');
    Pixels now = *grabber->Grab(rect);
    if (count >= static_cast<long>(clients.size()) && now == last) return now;
    last = std::move(now);
  }
  throw std::runtime_error("the X clients did not settle");
}

// The same picture with the changed region redrawn (every pixel of it differs).
Pixels Changed(const Pixels& base) {
  Pixels p = base;
  for (int y = kChangeY; y < kChangeY + kChangeH; ++y) {
    for (int x = kChangeX; x < kChangeX + kChangeW; ++x) p[y * kWidth + x] ^= 0x5A5A5A;
  }
  return p;
}

}  // namespace

std::vector<Content> Contents(const std::vector<std::string>& only) {
  struct Maker {
    const char* name;
    Pixels (*make)();
  };
  static const Maker kMakers[] = {{"text", TextPicture},
                                  {"photo", PhotoPicture},
                                  {"noise", NoisePicture},
                                  {"desktop", DesktopPicture}};
  std::vector<Content> contents;
  for (const Maker& maker : kMakers) {
    if (!only.empty() && std::find(only.begin(), only.end(), maker.name) == only.end()) continue;
    try {
      auto picture = std::make_shared<const Pixels>(maker.make());
      auto changed = std::make_shared<const Pixels>(Changed(*picture));
      contents.push_back({maker.name, std::move(picture), std::move(changed)});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "no %s picture: %s\n", maker.name, e.what());
    }
  }
  return contents;
}

std::vector<uint8_t> ToBgr24(const Pixels& picture) {
  std::vector<uint8_t> bgr(picture.size() * 3);
  for (size_t i = 0; i < picture.size(); ++i) {
    bgr[3 * i] = static_cast<uint8_t>(picture[i]);
    bgr[3 * i + 1] = static_cast<uint8_t>(picture[i] >> 8);
    bgr[3 * i + 2] = static_cast<uint8_t>(picture[i] >> 16);
  }
  return bgr;
}

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double WallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<long>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace qln::bench
