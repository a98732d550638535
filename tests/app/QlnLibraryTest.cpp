/*
 * Drives the process entry and the embedded start functions on fake program services, then checks
 * the recorded calls, the log files and the running state. The library and the app keep that state
 * in statics, so the fixture installs the fakes before a test and resets everything after it. An
 * embedded start or stop does its work on a worker thread, so those tests join the workers or poll
 * before they look at the result. The last test runs the built program as a process of its own
 * instead.
 */
#include "launch/QlnLibrary.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "FakeSession.h"
#include "launch/ProgramServices.h"
#include "session/QlnApp.h"
#include "support/fakes/CapturedLog.h"
#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"
#include "support/peers/XvfbServer.h"

namespace qln::test {
namespace {
using Calls = std::vector<std::string>;
namespace fs = std::filesystem;

// The process entry on fake parts, with the log folder under a private temporary folder.
class QlnLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TMPDIR", temp_.path().c_str(), 1);
    // One fake fills the first two service slots, so calls to either land in log_ as a single
    // sequence.
    SetProgramServices({parts_, parts_, timers_});
  }
  // The static state would otherwise reach the next test, where a leftover app makes StartApp
  // create nothing.
  void TearDown() override {
    QlnLibrary::ResetForTests();
    QlnApp::ClearApp();
    timers_->Clear();
    ::unsetenv("TMPDIR");
  }
  // The name is the stream name once the settings are known, and "Default" before that:
  // Log("room") reads QLN/room.log.
  std::string Log(const std::string& name) { return ReadFile(temp_ / "QLN" / (name + ".log")); }

  TempDir temp_;
  // Must stay declared before parts_, whose initializer takes it: members are initialized in
  // declaration order.
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<FakeParts> parts_ = std::make_shared<FakeParts>(log_);
  std::shared_ptr<FakeTimerService> timers_ = std::make_shared<FakeTimerService>();
};

TEST_F(QlnLibraryTest, CommandLineFailuresShowTheMissingParametersBox) {
  // A single empty field is reported as empty, not as too few, although 1 is below 8 as well.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "args is empty"},
      {{""}, "args 0 is empty"},
      {{"a", "b", "c"}, "Missing parameters args.length < 8"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    QlnLibrary::main(args);
    EXPECT_EQ(log_->Take(), Calls{"box.MissingParams"});
    EXPECT_NE(Log("Default").find(message), std::string::npos);
    EXPECT_FALSE(QlnApp::GetApp());
  }
}

TEST_F(QlnLibraryTest, EightPlainFieldsStartASessionLoggingUnderTheStreamName) {
  QlnLibrary::main({"media.example.org", "en", "1935", "rtmp", "room", "room", "12", "0"});
  EXPECT_TRUE(QlnLibrary::IsRunning());
  ASSERT_TRUE(QlnApp::GetApp());
  // The whole list is compared, so an extra call such as an exit would fail here too.
  EXPECT_EQ(log_->Take(), (Calls{"platform.InitProxy", "create connection", "conn.Start"}));
  const std::string text = Log("room");
  EXPECT_NE(text.find("DEBUG QlnApp - StreamName: 'room'"), std::string::npos) << text;
  // The single-instance rule: a second start creates nothing.
  EXPECT_FALSE(QlnApp::StartApp(ProgramServices(), QlnLibrary::QlnOpt()));
}

TEST_F(QlnLibraryTest, ALinkIsLoggedOnlyByItsShape) {
  // Room path and stream name differ here, unlike in the test above, which shows that the sixth
  // field names the log file.
  const std::string link = "quillon:media.example.org&en&1935&rtmp&room&secretroom&12&0";
  QlnLibrary::main({link});
  ASSERT_TRUE(QlnLibrary::IsRunning());
  const std::string text = Log("secretroom");
  EXPECT_NE(text.find("EncryptedParamsReceive quillon:("), std::string::npos) << text;
  EXPECT_EQ(text.find(link), std::string::npos);
}

TEST_F(QlnLibraryTest, EmbeddedStartFromALink) {
  // Three fields are refused at once by the return value. With eight, true only means that a
  // worker has taken the start over, so the result is read after the join.
  EXPECT_FALSE(QlnLibrary::AppletStartV2("quillon:a&b&c"));
  ASSERT_TRUE(QlnLibrary::AppletStartV2("quillon:h&en&1935&rtmp&room&room&12&0"));
  QlnLibrary::JoinWorkers();
  EXPECT_TRUE(QlnLibrary::IsRunning());
  EXPECT_TRUE(QlnApp::GetApp());
}

TEST_F(QlnLibraryTest, ConnectionTestLogsAsSetupWizard) {
  QlnLibrary::main({"detectionmode", "media.example.org", "en", "1935", "rtmp", "room",
                    "8.5.1.0", "0"});
  EXPECT_TRUE(QlnLibrary::IsDetectionMode());
  EXPECT_NE(Log("SetupWizard").find("Start Quillon 9.5.1.1120"), std::string::npos);
}

TEST_F(QlnLibraryTest, ACommandLineSessionThatCannotStartEndsTheProcess) {
  parts_->failConnection = true;
  QlnLibrary::main({"media.example.org", "en", "x", "rtmp", "room", "room", "12", "0"});
  EXPECT_FALSE(QlnLibrary::IsRunning());
  // The proxy is set up before the failure, no connection is recorded, and the process ends with
  // status 0 although the start failed.
  EXPECT_EQ(log_->Take(), (Calls{"platform.InitProxy", "exit 0"}));
  EXPECT_NE(Log("room").find("port is not a number"), std::string::npos);
}

// The log must not decide whether the sharing works: another user's "QLN" (one other local
// user is enough), or no log folder at all.
TEST_F(QlnLibraryTest, ALogFolderOfAnotherUserDoesNotKeepTheSharingFromStarting) {
  // The fallback folder carries the effective user id: for id 0 it is QLN-0, and the folder below
  // then goes to id 1.
  const fs::path own = temp_ / ("QLN-" + std::to_string(::geteuid()));
  fs::create_directory(temp_ / "QLN");
  // Giving a folder to another user needs privileges; without them the test stops here.
  ASSERT_EQ(::chown((temp_ / "QLN").c_str(), ::geteuid() + 1, ::getegid()), 0);
  QlnLibrary::main({"media.example.org", "en", "1935", "rtmp", "room", "room", "12", "0"});
  EXPECT_TRUE(QlnLibrary::IsRunning());
  EXPECT_NE(ReadFile(own / "room.log").find("StreamName: 'room'"), std::string::npos);
}

TEST_F(QlnLibraryTest, WithoutAnyLogFileTheSharingStartsOnTheConsoleLog) {
  TempDir elsewhere;
  // Both the usual folder and the fallback are links to a directory elsewhere. Neither may be
  // followed, which the empty directory at the end proves.
  fs::create_directory_symlink(elsewhere.path(), temp_ / "QLN");
  fs::create_directory_symlink(elsewhere.path(), temp_ / ("QLN-" + std::to_string(::geteuid())));
  CapturedLog log;
  QlnLibrary::main({"media.example.org", "en", "1935", "rtmp", "room", "room", "12", "0"});
  EXPECT_TRUE(QlnLibrary::IsRunning());
  EXPECT_EQ(log.LinesWith("No log file can be opened").size(), 1u);
  EXPECT_FALSE(log.LinesWith("StreamName: 'room'").empty());
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(QlnLibraryTest, AStartWithoutSettingsIsRefused) {
  // The return value is true even without settings, because the refusal happens on the worker and
  // shows only after the join.
  ASSERT_TRUE(QlnLibrary::Start());
  QlnLibrary::JoinWorkers();
  EXPECT_FALSE(QlnLibrary::IsRunning());
  EXPECT_FALSE(QlnApp::GetApp());
  EXPECT_NE(Log("Default").find("No launch settings: nothing to start"), std::string::npos);
}

// Each start and stop of an embedded sharing runs on a thread of its own; the finished ones are
// joined as new ones start, so a page that starts and stops often collects none.
TEST_F(QlnLibraryTest, StartAndStopThreadsDoNotPileUp) {
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(QlnLibrary::AppletStart("h", "en", "1935", "rtmp", "room", "room", "12", "0", ""));
    // Polls instead of calling JoinWorkers, which would clear the finished threads itself and
    // leave the count below without meaning.
    ASSERT_TRUE(WaitUntil([] { return QlnLibrary::IsRunning(); }, std::chrono::seconds(30)));
    QlnLibrary::Stop();
    ASSERT_TRUE(WaitUntil([] { return !QlnLibrary::IsRunning(); }, std::chrono::seconds(30)));
    timers_->Clear();
  }
  // Ten rounds start 20 threads; only those of the last start and stop may still be unjoined.
  EXPECT_LE(QlnLibrary::WorkerCount(), 2u);
}

TEST_F(QlnLibraryTest, EmbeddedStartRefusesEmptyRequiredFields) {
  EXPECT_FALSE(QlnLibrary::AppletStart("", "en", "1935", "rtmp", "room", "room", "", "0", ""));
  // The fields are listed by name in alphabetical order, not in the order of the parameters. The
  // empty version is not the reason for the refusal: other starts here succeed without one.
  EXPECT_NE(Log("Default").find("Invalid parameters\nDomaine: ''\nHideRdc: '0'\nLanguage: 'en'\n"
                                "Port: '1935'\nProtocol: 'rtmp'\nRoomPath: 'room'\n"
                                "StreamName: 'room'\nUserID: ''\nVersion: ''\n"),
            std::string::npos);
  EXPECT_FALSE(QlnLibrary::AppletStartV2(""));
  EXPECT_NE(Log("Default").find("Data is empty"), std::string::npos);
  QlnLibrary::JoinWorkers();
  EXPECT_FALSE(QlnApp::GetApp());
}

// The page's fields come from outside: the list keeps a line per field, but a field cannot add
// a line of its own.
TEST_F(QlnLibraryTest, RefusedFieldsStayOnTheirLines) {
  EXPECT_FALSE(
      QlnLibrary::AppletStart("", "en", "1935", "rtmp", "room", "room'\nUserID: '12", "", "0", ""));
  // The line break inside the stream name is written as a backslash and an n, so the forged UserID
  // stays within the StreamName line and the real, empty one follows on its own.
  EXPECT_NE(Log("Default").find("\nStreamName: 'room'\\nUserID: '12'\nUserID: ''\n"),
            std::string::npos);
  QlnLibrary::JoinWorkers();
}

TEST_F(QlnLibraryTest, EmbeddedStartStopAndStartAgain) {
  ASSERT_TRUE(QlnLibrary::AppletStart("h", "en", "1935", "rtmp", "room", "room", "12", "1",
                                      "8.5.1.0"));
  QlnLibrary::JoinWorkers();
  ASSERT_TRUE(QlnLibrary::IsRunning());
  // The page's stream name is kept: the version comes after it.
  EXPECT_EQ(QlnLibrary::QlnOpt()->StreamName(), "room");
  EXPECT_TRUE(QlnLibrary::QlnOpt()->HideRdc());
  EXPECT_FALSE(QlnLibrary::Start());
  // Kept across the stop, to read its state once GetApp returns nothing and to compare it with the
  // app of the second start.
  const auto first = QlnApp::GetApp();

  QlnLibrary::Stop();
  QlnLibrary::JoinWorkers();
  EXPECT_FALSE(QlnLibrary::IsRunning());
  EXPECT_FALSE(QlnApp::GetApp());
  // The settings go with the app, so starting again takes a full set of fields.
  EXPECT_FALSE(QlnLibrary::QlnOpt());
  EXPECT_TRUE(first->StopPending());

  ASSERT_TRUE(QlnLibrary::AppletStart("h", "en", "1935", "rtmp", "room", "room2", "12", "0", ""));
  QlnLibrary::JoinWorkers();
  ASSERT_TRUE(QlnApp::GetApp());
  EXPECT_NE(QlnApp::GetApp(), first);
}

// The built program on a private X display: with no fields it logs the failure, shows the
// missing-parameters box, and ends with status 0 once the user confirms it with Return.
TEST(Program, WithoutFieldsEndsWhenTheBoxIsConfirmed) {
  if (!XvfbServer::Available() || FindProgram("xdotool").empty()) {
    GTEST_SKIP() << "Xvfb or xdotool missing";
  }
  XvfbServer display;
  TempDir temp;
  const std::string program = QUILLON_PROGRAM;
  Subprocess::Options options;
  options.argv = {program};
  options.env = display.QtProgramEnvironment();
  // Points the child's log folder into this test's temporary folder, where Default.log is read at
  // the end.
  options.env.insert(options.env.end(), {"TMPDIR=" + temp.path().string(),
                                         "XDG_RUNTIME_DIR=" + temp.path().string()});
  options.stdoutPath = temp / "out";
  options.stderrPath = temp / "err";
  Subprocess process(options);
  const auto box = display.WaitForWindow("^Warning$");
  ASSERT_TRUE(box) << ReadFile(temp / "err");
  EXPECT_TRUE(process.Running());  // the box waits for the user
  ASSERT_TRUE(display.PressKey("Return"));
  // The wait is bounded, so the status is checked for a value before it is read.
  const auto status = process.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  const std::string log = ReadFile(temp / "QLN" / "Default.log");
  EXPECT_NE(log.find("[main] ERROR QlnLibrary - args is empty\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[main] WARN  MessageWindow - Warning box: missing parameters"),
            std::string::npos)
      << log;
  EXPECT_NE(ReadFile(temp / "out").find("QlnLogger fileName " + (temp / "QLN" / "Default.log").string()),
            std::string::npos);
}

}  // namespace
}  // namespace qln::test
