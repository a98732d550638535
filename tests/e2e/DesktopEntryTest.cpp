// The desktop integration on Linux: an install into a private prefix registers the program for
// "quillon:" links, and opening such a link the way a browser does (xdg-open) starts the
// installed program with the link, which shares to the media-server stand-in until it closes
// the program. Nothing outside the test's temporary folder is read or written: HOME and the XDG
// folders all point into it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "mediaserver/MediaServer.h"
#include "support/fakes/TestEnv.h"
#include "support/peers/XvfbServer.h"

namespace qln {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWait = 30s;

class DesktopEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdg-mime", "xdg-open", "update-desktop-database"}) {
      if (test::FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
    }
  }
  void TearDown() override {
    // A failed run may leave the installed program behind xdg-open: end it by its own path.
    EndInstalledProgram();
    if (HasFailure()) {
      dir_.Keep();
      std::cout << "Kept " << dir_.path() << "\n";
    }
  }

  // A command in an environment of the test's own: no desktop session, every XDG folder private.
  std::vector<std::string> Isolated(std::vector<std::string> command) const {
    const char* path = std::getenv("PATH");
    std::vector<std::string> argv = {
        "env", "-i",
        std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
        "HOME=" + (dir_ / "home").string(),
        "XDG_DATA_HOME=" + (prefix_ / "share").string(),
        "XDG_DATA_DIRS=" + (dir_ / "no-system-data").string(),
        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
        "XDG_CONFIG_DIRS=" + (dir_ / "no-system-config").string(),
        "XDG_RUNTIME_DIR=" + dir_.path().string(),
        "TMPDIR=" + dir_.path().string(),
    };
    if (xvfb_) argv.push_back("DISPLAY=" + xvfb_->Display());
    // The sanitizer build's settings, its leak suppressions for system libraries included.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) argv.push_back(std::string(name) + "=" + value);
    }
    // A private display has no desktop bus: an address that leads nowhere keeps Qt from going
    // to look for one and waiting on what it finds.
    argv.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-session-bus").string());
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  void Install() {
    const auto result = test::Run(
        {"env", "-u", "DESTDIR", QLN_CMAKE, "--install", QLN_BUILD_DIR, "--prefix", prefix_},
        120s);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
  }

  std::string ProgramLog(const std::string& name) const {
    return test::ReadFile(dir_ / "QLN" / (name + ".log"));
  }

  void EndInstalledProgram() const {
    const fs::path program = prefix_ / "bin" / "quillon";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code linkError;
      if (fs::read_symlink(entry.path() / "exe", linkError) == program) {
        ::kill(std::stoi(name), SIGKILL);
      }
    }
  }

  test::TempDir dir_;
  const fs::path prefix_ = dir_ / "prefix";
  std::optional<test::XvfbServer> xvfb_;
};

TEST_F(DesktopEntryTest, AnInstallRegistersTheSchemeAndALinkStartsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(Install());
  const fs::path entry = prefix_ / "share" / "applications" / "quillon.desktop";
  const std::string text = test::ReadFile(entry);
  EXPECT_NE(text.find("Exec=" + (prefix_ / "bin" / "quillon").string() + " %u\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=x-scheme-handler/quillon;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("NoDisplay=true\n"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(prefix_ / "share" / "icons" / "hicolor" / "scalable" / "apps" /
                         "quillon.svg"));
  if (!test::FindProgram("desktop-file-validate").empty()) {
    const auto valid = test::Run({"desktop-file-validate", entry.string()}, 30s);
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  }

  const auto query = test::Run(Isolated({"xdg-mime", "query", "default",
                                         "x-scheme-handler/quillon"}), 30s);
  ASSERT_EQ(query.status, 0) << query.err;
  EXPECT_EQ(query.out, "quillon.desktop\n");

  test::XvfbServer::Options screen;
  screen.width = 320;
  screen.height = 240;
  xvfb_.emplace(screen);
  mediaserver::ServerOptions options;
  options.logFile = dir_ / "standin.log";
  mediaserver::MediaServer server(std::move(options));
  const std::string link = "quillon:127.0.0.1&en&" + std::to_string(server.port()) +
                           "&rtmp&room&desktop&7&0";
  test::Subprocess::Options run;
  run.argv = Isolated({"xdg-open", link});
  run.stdoutPath = dir_ / "open.out";
  run.stderrPath = dir_ / "open.err";
  test::Subprocess opener(run);

  const auto started = server.WaitForCall("StartEvent", kWait);
  ASSERT_TRUE(started) << test::ReadFile(dir_ / "open.err") << ProgramLog("desktop");
  const std::string log = ProgramLog("desktop");
  EXPECT_NE(log.find("EncryptedParamsReceive quillon:(" + std::to_string(link.size() - 8) +
                     " characters)"),
            std::string::npos) << log;
  EXPECT_EQ(log.find(link), std::string::npos);

  // xdg-open waits for the program, which ends by itself when the server closes it.
  server.CallClient("CloseApp");
  const auto status = opener.Wait(kWait);
  ASSERT_TRUE(status.has_value()) << "still running\n" << ProgramLog("desktop");
  EXPECT_EQ(*status, 0) << test::ReadFile(dir_ / "open.err");
}

}  // namespace
}  // namespace qln
