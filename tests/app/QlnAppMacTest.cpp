// The macOS entry's logic on the offscreen platform: the open-link event is posted to the
// application object as the operating system's would be, the wait runs on a fake clock.
#include "launch/QlnAppMac.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileOpenEvent>
#include <QUrl>

#include <cstdlib>
#include <thread>

#include "FakeSession.h"
#include "launch/ProgramServices.h"
#include "launch/QlnLibrary.h"
#include "support/fakes/TestEnv.h"

namespace qln::test {
namespace {
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

constexpr const char* kLink = "quillon:h&en&1935&rtmp&room&macroom&12&0";
const Calls kSessionStarted = {"platform.InitProxy", "create connection", "conn.Start"};

class QlnAppMacTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives as long as the test process
  }
  void SetUp() override {
    ::setenv("TMPDIR", temp_.path().c_str(), 1);
    SetProgramServices({parts_, parts_, timers_});
    entry_ = std::make_unique<QlnAppMac>(timers_);
  }
  void TearDown() override {
    entry_.reset();
    QlnLibrary::ResetForTests();
    QlnApp::ClearApp();
    timers_->Clear();
    ::unsetenv("TMPDIR");
  }

  static void PostOpenLink(const std::string& link) {
    QCoreApplication::postEvent(QCoreApplication::instance(),
                                new QFileOpenEvent(QUrl(QString::fromStdString(link))));
    QCoreApplication::sendPostedEvents();
  }
  // Moves the fake clock and lets the GUI thread run what the timer posted.
  void Advance(std::chrono::milliseconds by) {
    timers_->Advance(by);
    QCoreApplication::sendPostedEvents();
  }
  // The start runs on a worker thread: waits until it is done.
  static void Settle() { QlnLibrary::JoinWorkers(); }
  std::string Log(const std::string& name) { return ReadFile(temp_ / "QLN" / (name + ".log")); }

  TempDir temp_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<FakeParts> parts_ = std::make_shared<FakeParts>(log_);
  std::shared_ptr<FakeTimerService> timers_ = std::make_shared<FakeTimerService>();
  std::unique_ptr<QlnAppMac> entry_;
};

TEST_F(QlnAppMacTest, TheLinkArrivingDuringTheWaitStartsAtOnceAsTheCommandLineWould) {
  std::thread::id startThread;
  parts_->onConnectionStart = [&startThread] { startThread = std::this_thread::get_id(); };
  entry_->WaitForUri();
  Advance(3000ms);
  EXPECT_TRUE(log_->Calls().empty());
  PostOpenLink(kLink);
  Settle();
  EXPECT_EQ(log_->Take(), kSessionStarted);
  // The start (a download, the connection's start) never holds up the GUI thread.
  EXPECT_NE(startThread, std::thread::id());
  EXPECT_NE(startThread, std::this_thread::get_id());
  EXPECT_TRUE(QlnLibrary::IsRunning());
  EXPECT_EQ(QlnLibrary::QlnOpt()->StreamName(), "macroom");
  const std::string text = Log("macroom");
  EXPECT_NE(text.find("EncryptedParamsReceive quillon:("), std::string::npos) << text;
  EXPECT_EQ(text.find(kLink), std::string::npos);
  // The wait's end and later events change nothing.
  Advance(10s);
  PostOpenLink("quillon:other&en&1935&rtmp&room&other&12&0");
  EXPECT_TRUE(log_->Calls().empty());
  EXPECT_EQ(QlnLibrary::QlnOpt()->StreamName(), "macroom");
}

TEST_F(QlnAppMacTest, TheLinkArrivingBeforeTheWaitIsNotLost) {
  PostOpenLink(kLink);
  EXPECT_TRUE(log_->Calls().empty());  // nothing starts before the wait begins
  EXPECT_EQ(entry_->Uri(), kLink);
  entry_->WaitForUri();
  Settle();
  EXPECT_EQ(log_->Take(), kSessionStarted);
  EXPECT_TRUE(QlnLibrary::IsRunning());
}

TEST_F(QlnAppMacTest, NoLinkWithinTheWaitShowsTheMissingParametersBox) {
  entry_->WaitForUri();
  Advance(9999ms);
  EXPECT_TRUE(log_->Calls().empty());
  Advance(1ms);
  Settle();
  EXPECT_EQ(log_->Take(), Calls{"box.MissingParams"});
  EXPECT_NE(Log("Default").find("ERROR QlnLibrary - uri is empty\n"), std::string::npos);
  EXPECT_FALSE(QlnApp::GetApp());
  // A link that comes too late starts nothing.
  PostOpenLink(kLink);
  EXPECT_TRUE(log_->Calls().empty());
}

TEST_F(QlnAppMacTest, ARefusedLinkShowsTheMissingParametersBox) {
  entry_->WaitForUri();
  PostOpenLink("quillon:h&en&1935");
  Settle();
  EXPECT_EQ(log_->Take(), Calls{"box.MissingParams"});
  EXPECT_FALSE(QlnLibrary::IsRunning());
  EXPECT_FALSE(QlnApp::GetApp());
  Advance(20s);
  EXPECT_TRUE(log_->Calls().empty());
}

TEST_F(QlnAppMacTest, ASessionThatCannotStartShowsTheBox) {
  parts_->failConnection = true;
  entry_->WaitForUri();
  PostOpenLink("quillon:h&en&x&rtmp&room&macroom&12&0");
  Settle();
  EXPECT_EQ(log_->Take(), (Calls{"platform.InitProxy", "box.MissingParams"}));
  EXPECT_FALSE(QlnLibrary::IsRunning());
}

}  // namespace
}  // namespace qln::test
