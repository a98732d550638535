#include "support/program/ProgramFixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "support/fakes/Pictures.h"
#include "support/fakes/WaitUntil.h"
#include "support/peers/FfmpegDecode.h"

namespace qln::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so the
// quoting is closed, an escaped quote added and the quoting opened again: a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// Milliseconds since midnight of the line with the first occurrence of text: 01:02:03,045 gives
// 3723 * 1000 + 45 = 3723045. The date is ignored, so a difference taken across midnight is
// negative. None when the text is absent or its line has no time stamp.
std::optional<int64_t> LogTime(const std::string& log, const std::string& text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return std::nullopt;
  const size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  int hours = 0, minutes = 0, seconds = 0, millis = 0;
  // Fields read with %*d are skipped and not counted, hence 4 for a full match.
  if (std::sscanf(log.c_str() + line, "%*d-%*d-%*d %d:%d:%d,%d", &hours, &minutes, &seconds,
                  &millis) != 4) {
    return std::nullopt;
  }
  return ((hours * 60 + minutes) * 60 + seconds) * int64_t{1000} + millis;
}

void ProgramFixture::SetUp() {
  for (const char* program : {"Xvfb", "xrandr", "ffmpeg", "xdotool", "xwininfo"}) {
    if (FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
  }
}

void ProgramFixture::TearDown() {
  const std::string err = ReadFile(dir_ / "program.err");
  // Checked before HasFailure, so that a sanitizer report alone also keeps the folder.
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  if (HasFailure()) {
    dir_.Keep();
    std::cout << "Kept " << dir_.path() << "\n";
  }
}

void ProgramFixture::StartDisplay(int width, int height, std::vector<std::string> extraArgs) {
  XvfbServer::Options options;
  options.width = width;
  options.height = height;
  options.extraArgs = std::move(extraArgs);
  xvfb_.emplace(options);
}

void ProgramFixture::Xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), FindProgram("xdotool"));
  const auto result = xvfb_->RunWithDisplay(args);
  ASSERT_EQ(result.status, 0) << result.err;
}

void ProgramFixture::StartServer(const std::string& scriptText) {
  mediaserver::ServerOptions options;
  mediaserver::ParseScript(scriptText, options.script);
  options.recordFolder = dir_ / "video";
  options.logFile = dir_ / "standin.log";
  server_.emplace(std::move(options));
}

std::vector<std::string> ProgramFixture::CallTexts(const std::string& name) const {
  std::vector<std::string> texts;
  for (const auto& call : server_->Calls(name)) texts.push_back(call.Text());
  return texts;
}

// Needs StartServer first, for the port.
void ProgramFixture::StartProgram() {
  StartProgram({"127.0.0.1", "en", std::to_string(server_->port()), "rtmp", "room", "e2e", "7",
                "0"});
}

void ProgramFixture::StartProgram(const std::vector<std::string>& args,
                                  const std::vector<std::string>& wrapper,
                                  const std::vector<std::string>& env) {
  Subprocess::Options run;
  // The wrapper comes first and has to run the rest of the command line as its command, as the one
  // from InPrivateMounts does. An empty wrapper starts the program directly.
  run.argv = wrapper;
  run.argv.push_back(QLN_PROGRAM);
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  // The real X11 platform, whatever the test run sets: the windows are on the display.
  run.env = xvfb_->QtProgramEnvironment();
  // ProgramLog searches this folder for the log.
  run.env.insert(run.env.end(), {"TMPDIR=" + dir_.path().string(),
                                 "XDG_RUNTIME_DIR=" + dir_.path().string()});
  run.env.insert(run.env.end(), env.begin(), env.end());
  run.stdoutPath = dir_ / "program.out";
  run.stderrPath = dir_ / "program.err";
  program_.emplace(run);
}

// Builds a command prefix that runs a program in its own mount namespace, with the install files
// in /opt/Quillon and each overlay covering a system file. The real system stays unchanged and the
// mounts vanish with the last process using them. An empty result means it cannot be done here,
// and why says the reason.
std::vector<std::string> ProgramFixture::InPrivateMounts(
    const std::vector<fs::path>& installFiles,
    const std::vector<std::pair<fs::path, fs::path>>& overlays, std::string& why) const {
  const std::string unshare = FindProgram("unshare");
  if (unshare.empty()) {
    why = "unshare missing";
    return {};
  }
  // The tmpfs hides the real /opt, so the copies stay in memory. The && chain stops at the first
  // failing step, before the program is started.
  std::string setUp = "mount -t tmpfs none /opt && mkdir /opt/Quillon";
  for (const auto& file : installFiles) setUp += " && cp " + ShellQuote(file) + " /opt/Quillon/";
  for (const auto& [file, systemFile] : overlays) {
    setUp += " && mount --bind " + ShellQuote(file) + " " + ShellQuote(systemFile);
  }
  // After sh -c, the first word following the script is $0 and the others are $@, so this runs the
  // appended command with its arguments intact. exec replaces the shell, so the exit status is the
  // program's own.
  setUp += " && exec \"$0\" \"$@\"";
  // Without root, a user namespace of our own grants the mounts.
  const std::vector<std::string> wrapper = {unshare, getuid() == 0 ? "-m" : "-rm", "sh", "-c",
                                            setUp};
  // Goes through all the mounts with a harmless command, so that a refusal shows up here with its
  // message and not later as a program that fails to start.
  std::vector<std::string> probe = wrapper;
  probe.push_back("true");
  const auto tried = test::Run(probe, 20s);
  if (tried.status != 0) {
    why = "no private mount namespace here: " + tried.err;
    return {};
  }
  return wrapper;
}

// Returns the first .log file found, or an empty text while there is none. The error code keeps a
// folder that does not exist yet from throwing, which matters because waiting code polls this from
// the program's start.
std::string ProgramFixture::ProgramLog() const {
  for (const fs::path& folder : {dir_ / "QLN", OwnLogFolder()}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() == ".log") return ReadFile(entry.path());
    }
  }
  return {};
}

fs::path ProgramFixture::OwnLogFolder() const {
  return dir_ / ("QLN-" + std::to_string(::geteuid()));
}

std::string ProgramFixture::Diagnostics() const {
  std::string text = "\n--- program log ---\n" + ProgramLog();
  text += "\n--- program stderr ---\n" + ReadFile(dir_ / "program.err");
  if (server_) {
    text += "\n--- stand-in ---\n";
    for (const auto& line : server_->LogLines()) text += line + "\n";
  }
  return text;
}

void ProgramFixture::WaitForHook() {
  ASSERT_TRUE(WaitUntil(
      [&] { return ProgramLog().find("Success registerNativeHook") != std::string::npos; },
      kWait))
      << Diagnostics();
}

void ProgramFixture::ExpectSharingStarted(int width, int height) {
  const auto start = server_->WaitForCall("StartEvent", kWait);
  ASSERT_TRUE(start) << Diagnostics();
  EXPECT_EQ(start->Text(), "call StartEvent [Integer " + std::to_string(width) + ", Integer " +
                               std::to_string(height) + "]");
  ASSERT_TRUE(server_->WaitForVideo(1, kWait)) << Diagnostics();
  // A fatal failure only leaves the function it occurs in; this macro makes it end this one too.
  ASSERT_NO_FATAL_FAILURE(WaitForToolbar());
}

void ProgramFixture::WaitForToolbar() {
  constexpr int kToolbarTop = 28;
  std::optional<XvfbServer::Window> bar;
  ASSERT_TRUE(WaitUntil(
      [&] {
        bar = xvfb_->FindWindow("^Quillon$");
        // The window counts only once it is at its expected height on the screen, so toolbar_ does
        // not keep a position from before it got there.
        return bar && bar->y == kToolbarTop;
      },
      kWait))
      << Diagnostics();
  toolbar_ = bar;
}

void ProgramFixture::ExpectEndsByItself() {
  const auto status = program_->Wait(kExitWait);
  ASSERT_TRUE(status.has_value()) << "still running" << Diagnostics();
  EXPECT_EQ(*status, 0) << Diagnostics();
}

// The time recorded as close_ms runs from the request until the server has seen the connection
// close, so it includes the program's exit. The log is read after that exit, when nothing more is
// written to it.
void ProgramFixture::ExpectClosedByServer() {
  const auto asked = std::chrono::steady_clock::now();
  server_->CallClient("CloseApp");
  ASSERT_NO_FATAL_FAILURE(ExpectEndsByItself());
  EXPECT_TRUE(server_->WaitForClosed(1, kWait)) << Diagnostics();
  const auto took = std::chrono::steady_clock::now() - asked;
  RecordProperty("close_ms",
                 static_cast<int>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_NE(ProgramLog().find("DEBUG QlnApp - Exit app"), std::string::npos) << Diagnostics();
  server_->Stop();  // closes the recordings
}

// nth counts from 1, over files of this size with at least one frame. The order of the conditions
// matters: seen grows only when those before it hold.
std::optional<mediaserver::VideoFile> ProgramFixture::FileOfSize(int width, int height,
                                                                  size_t nth) const {
  size_t seen = 0;
  for (const auto& file : server_->VideoFiles()) {
    if (file.size.width == width && file.size.height == height && file.frames > 0 &&
        ++seen == nth) {
      return file;
    }
  }
  return std::nullopt;
}

std::vector<std::vector<uint8_t>> ProgramFixture::Decode(const mediaserver::VideoFile& file) const {
  const auto video = FfmpegDecodeBgr24(file.path.string(), file.size.width, file.size.height);
  // Not ASSERT, which cannot be used in a function that returns a value; callers must cope with an
  // empty result.
  EXPECT_TRUE(video.ok) << file.path << ": " << video.error;
  EXPECT_FALSE(video.frames.empty()) << file.path;
  return video.frames;
}

// Blackens the toolbar's columns from the top row down to its lower edge, including the strip
// above it: at y 28 and height 40, rows 0 to 67. Desktop positions are used as frame positions, so
// the frame must begin at the desktop's top left corner. Before the toolbar is found, the frame
// comes back unchanged.
std::vector<uint8_t> ProgramFixture::WithoutToolbar(std::vector<uint8_t> bgr, int width) const {
  if (!toolbar_) return bgr;
  const int height = static_cast<int>(bgr.size() / 3 / static_cast<size_t>(width));
  const int left = std::max(0, toolbar_->x);
  const int right = std::min(width, toolbar_->x + toolbar_->width);
  const int bottom = std::min(height, toolbar_->y + toolbar_->height);
  for (int y = 0; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const size_t at = (static_cast<size_t>(y) * width + x) * 3;
      bgr[at] = bgr[at + 1] = bgr[at + 2] = 0;
    }
  }
  return bgr;
}

// Both sides get the same area blackened, so the toolbar cannot cause a difference; every other
// byte must match exactly.
bool ProgramFixture::Shows(const std::vector<uint8_t>& frame, const std::vector<uint32_t>& picture,
                           int width) const {
  return WithoutToolbar(frame, width) == WithoutToolbar(ExpectedBgr(picture, true), width);
}

void ProgramFixture::ExpectRecordingBeginsWith(const std::vector<uint32_t>& picture, int width,
                                               int height) const {
  const auto file = FileOfSize(width, height);
  ASSERT_TRUE(file) << Diagnostics();
  const auto frames = Decode(*file);
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(Shows(frames.front(), picture, width));
}

}  // namespace qln::test
