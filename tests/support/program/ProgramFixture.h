#pragma once
// The whole program, as users start it, on a private Xvfb: it shares the display to the
// media-server stand-in, which runs inside the test so that the test drives the server's side.
// The fixture starts the three, reads the program's log and the stand-in's record, and keeps
// the temporary folder of a failed run to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mediaserver/MediaServer.h"
#include "support/fakes/TestEnv.h"
#include "support/peers/XvfbServer.h"

namespace qln::test {

// The time of day, in milliseconds, of the first log line that holds `text`
// ("2026-12-17 21:39:14,604 [thread] ...").
std::optional<int64_t> LogTime(const std::string& log, const std::string& text);

class ProgramFixture : public ::testing::Test {
 protected:
  // Generous: the sanitizer build of the program starts and grabs several times slower.
  static constexpr std::chrono::seconds kWait{30};
  // The server's close waits up to 3 s for the stop's answer and ends the process 3 s after
  // closing: well inside this.
  static constexpr std::chrono::seconds kExitWait{20};

  void SetUp() override;
  // A failed run leaves its logs and recordings to look at. A sanitizer's report fails the
  // test however the program ended: a sanitizer build ends it at its first report, but the test
  // may have stopped watching the program by then.
  void TearDown() override;

  void StartDisplay(int width, int height, std::vector<std::string> extraArgs = {});
  // The sharer's own input, made by xdotool on the program's display.
  void Xdotool(std::vector<std::string> args);

  // The stand-in with the given script lines on top of its defaults.
  void StartServer(const std::string& scriptText = {});
  // The texts of the calls with this name that the stand-in has received so far.
  std::vector<std::string> CallTexts(const std::string& name) const;

  // The program with the plain fields of a launch: host, language, port, protocol, room,
  // stream, user id, hide remote control (no platform version, so the stream keeps its name).
  void StartProgram();
  // wrapper: a command line the program's own runs inside (empty: none); env: more variables.
  void StartProgram(const std::vector<std::string>& args,
                    const std::vector<std::string>& wrapper = {},
                    const std::vector<std::string>& env = {});
  // The command line that runs the program in a mount namespace of its own, where the
  // installation folder /opt/Quillon holds only `installFiles` and each overlay's first file
  // lies over its second (a system file): the program runs as shipped, and nothing outside it
  // sees either. Empty, with the reason in `why`, where such a namespace is not permitted.
  std::vector<std::string> InPrivateMounts(
      const std::vector<std::filesystem::path>& installFiles,
      const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& overlays,
      std::string& why) const;

  // The program's log file (the folder QLN under its temporary folder, or the private folder
  // beside it when QLN cannot be used).
  std::string ProgramLog() const;
  std::filesystem::path OwnLogFolder() const;
  // What to look at when a step fails.
  std::string Diagnostics() const;

  // The program's global hook listens for the sharer's presses, wheel and keys.
  void WaitForHook();
  // The program announced a screen of this size, its first frame arrived, and its toolbar
  // slid into place.
  void ExpectSharingStarted(int width, int height);
  // The toolbar, once at its final top edge (Linux).
  void WaitForToolbar();

  // The process ends by itself, with status 0.
  void ExpectEndsByItself();
  // After the server's "CloseApp": the process ends by itself, with status 0.
  void ExpectClosedByServer();

  // The `nth` recording of this size that holds a frame.
  std::optional<mediaserver::VideoFile> FileOfSize(int width, int height, size_t nth = 1) const;
  // The frames ffmpeg decodes from a recording.
  std::vector<std::vector<uint8_t>> Decode(const mediaserver::VideoFile& file) const;

  // A picture (bgr24, `width` wide, from the desktop's top-left corner) with the band the
  // toolbar slid down through blacked out: there the bar is on top of the shared desktop, and
  // the desktop's own picture is gone once the bar has passed over it.
  std::vector<uint8_t> WithoutToolbar(std::vector<uint8_t> bgr, int width) const;
  // The frame shows the picture (0x00RRGGBB pixels), apart from the toolbar's band.
  bool Shows(const std::vector<uint8_t>& frame, const std::vector<uint32_t>& picture,
             int width) const;
  // The first recording of this size begins with the picture.
  void ExpectRecordingBeginsWith(const std::vector<uint32_t>& picture, int width,
                                 int height) const;

  TempDir dir_;
  std::optional<XvfbServer> xvfb_;
  std::optional<mediaserver::MediaServer> server_;
  std::optional<XvfbServer::Window> toolbar_;
  std::optional<Subprocess> program_;  // declared last: ends first
};

}  // namespace qln::test
