// The whole program, as users start it, on a private Xvfb: it shares the display to the
// media-server stand-in (run here, so the test drives the server's side), and ffmpeg decodes
// what the stand-in recorded. Covers a size change of the display, a stop that keeps the
// program connected and the restart after it, the server closing the program, and refusals.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>

#include "e2e/Pictures.h"
#include "model/RdEvent.h"
#include "settings/LinkCipherTestUtil.h"
#include "settings/Version.h"
#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"
#include "support/peers/ClipboardManagerStandIn.h"
#include "support/peers/FfmpegDecode.h"
#include "support/peers/InputProbe.h"
#include "support/peers/NginxServer.h"
#include "support/peers/SquidProxy.h"
#include "support/peers/TestPki.h"
#include "support/peers/XvfbServer.h"
#include "support/program/ProgramFixture.h"

namespace qln {
namespace {

namespace fs = std::filesystem;
using test::LogTime;
using test::WaitUntil;
using test::XvfbServer;
using namespace std::chrono_literals;

class ProgramE2eTest : public test::ProgramFixture {
 protected:
  // Shares with "QLN" made unusable by `block`; the log goes to the private folder.
  void ExpectSharingDespiteTheLogFolder(const std::function<void(const fs::path&)>& block) {
    block(dir_ / "QLN");
    StartDisplay(320, 240);
    StartServer();
    StartProgram();
    ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(320, 240));
    EXPECT_NE(test::ReadFile(OwnLogFolder() / "e2e.log").find("DEBUG QlnApp - StreamName: 'e2e'"),
              std::string::npos)
        << Diagnostics();
    ExpectClosedByServer();
  }

  // A smaller mode for the display's only output: the screen shrinks with it.
  void ShrinkDisplayTo320x240() {
    const std::string xrandr = test::FindProgram("xrandr");
    for (std::vector<std::string> args :
         {std::vector<std::string>{xrandr, "--newmode", "e2e-320x240", "6", "320", "336", "368",
                                   "400", "240", "241", "244", "250"},
          {xrandr, "--addmode", "screen", "e2e-320x240"},
          {xrandr, "--output", "screen", "--mode", "e2e-320x240"}}) {
      const auto result = xvfb_->RunClient(args);
      ASSERT_EQ(result.status, 0) << args[1] << ": " << result.err;
    }
  }

  // A picture (bgr24, `width` wide, from the desktop's top-left corner) with the band the
  // toolbar slid down through blacked out: there the bar is on top of the shared desktop, and
  // the desktop's own picture is gone once the bar has passed over it.
  std::vector<uint8_t> WithoutToolbar(std::vector<uint8_t> bgr, int width) const {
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
  // The frame shows the picture, apart from the toolbar's band.
  bool Shows(const std::vector<uint8_t>& frame, const std::vector<uint32_t>& picture,
             int width) const {
    return WithoutToolbar(frame, width) == WithoutToolbar(test::ExpectedBgr(picture, true), width);
  }

  // The first recording of this size begins with the picture.
  void ExpectRecordingBeginsWith(const std::vector<uint32_t>& picture, int width, int height) const {
    const auto file = FileOfSize(width, height);
    ASSERT_TRUE(file) << Diagnostics();
    const auto frames = Decode(*file);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(Shows(frames.front(), picture, width));
  }
};

TEST_F(ProgramE2eTest, SharesTheDisplayAndFollowsItsSizeChange) {
  StartDisplay(640, 480);
  const auto first = test::KnownPicture(640, 480, 1);
  xvfb_->PutPixels(0, 0, 640, 480, first);
  StartServer();
  StartProgram();

  ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(640, 480));

  ASSERT_NO_FATAL_FAILURE(ShrinkDisplayTo320x240());
  const auto change = server_->WaitForCall("ChangeScreenSize", kWait);
  ASSERT_TRUE(change) << Diagnostics();
  EXPECT_EQ(change->Text(), "call ChangeScreenSize [Integer 320, Integer 240]");

  // Capture waits for the server's confirmation: what the display shows by then is the new
  // recording's first picture.
  const auto second = test::KnownPicture(320, 240, 2);
  xvfb_->PutPixels(0, 0, 320, 240, second);
  server_->CallClient("onChangeScreenSize");
  ASSERT_TRUE(WaitUntil([&] { return FileOfSize(320, 240).has_value(); }, kWait))
      << Diagnostics();

  ExpectClosedByServer();
  const auto before = FileOfSize(640, 480);
  const auto after = FileOfSize(320, 240);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(server_->VideoFiles().size(), 2u);
  // The first recording's last frame may be a grab that met the resize halfway; its key frame
  // shows the first picture.
  const auto beforeFrames = Decode(*before);
  ASSERT_FALSE(beforeFrames.empty());
  EXPECT_TRUE(Shows(beforeFrames.front(), first, 640));
  const auto afterFrames = Decode(*after);
  ASSERT_FALSE(afterFrames.empty());
  EXPECT_TRUE(Shows(afterFrames.back(), second, 320));
}

// The server closes the program while capture waits for it to confirm a new size: the wait
// must not hold the close up.
TEST_F(ProgramE2eTest, CloseAppWhileCaptureWaitsForTheSizeConfirmation) {
  StartDisplay(640, 480);
  StartServer();
  StartProgram();
  ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(640, 480));
  ASSERT_NO_FATAL_FAILURE(ShrinkDisplayTo320x240());
  ASSERT_TRUE(server_->WaitForCall("ChangeScreenSize", kWait)) << Diagnostics();
  ExpectClosedByServer();
  // Held up, the capture thread would end only when its 10 s wait ran out.
  const std::string log = ProgramLog();
  const auto stopAsked = LogTime(log, "DEBUG CaptureScreen - Stop CaptureScreen");
  const auto stopped = LogTime(log, "DEBUG CaptureScreen - Thread CaptureScreen stopped");
  ASSERT_TRUE(stopAsked && stopped) << Diagnostics();
  EXPECT_LT(*stopped - *stopAsked, 5000) << Diagnostics();
}

TEST_F(ProgramE2eTest, StopPublishKeepsTheProgramConnectedAndOnStartSharingPublishesAgain) {
  // Two monitors side by side: the program shares the first.
  StartDisplay(640, 240);
  ASSERT_TRUE(xvfb_->SetTwoMonitors());
  const auto desktop = test::KnownPicture(640, 240, 3);
  xvfb_->PutPixels(0, 0, 640, 240, desktop);
  const auto first = test::Crop(desktop, 640, 0, 0, 320, 240);
  StartServer();
  StartProgram();
  ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(320, 240));

  server_->CallClient("StopPublish");
  // The stop unpublishes and tells the server; it does not wait for the answer.
  ASSERT_TRUE(server_->WaitForCall("StopEvent", kWait)) << Diagnostics();

  // Nothing is shared now; the next sharing starts from what the display shows then.
  const auto second = test::KnownPicture(320, 240, 4);
  xvfb_->PutPixels(0, 0, 320, 240, second);
  xvfb_->PutPixels(320, 0, 320, 240, test::KnownPicture(320, 240, 5));
  server_->CallClient("OnStartSharing");
  ASSERT_TRUE(server_->WaitForCall("RequestAuthorization", kWait, 2)) << Diagnostics();
  ASSERT_TRUE(server_->WaitForCall("StartEvent", kWait, 2)) << Diagnostics();
  ASSERT_TRUE(WaitUntil([&] { return FileOfSize(320, 240, 2).has_value(); }, kWait))
      << Diagnostics();
  EXPECT_EQ(ProgramLog().find("OnStopEventCallBack"), std::string::npos);
  // The same connection all along.
  EXPECT_EQ(server_->ClosedConnections(), 0u);
  EXPECT_TRUE(program_->Running());
  for (const auto& call : server_->Calls()) EXPECT_EQ(call.connection, 1) << call.Text();
  const auto publishes = server_->Calls("publish");
  ASSERT_EQ(publishes.size(), 3u);  // publish, unpublish, publish
  for (const size_t i : {0u, 2u}) {
    EXPECT_EQ(publishes[i].Text().rfind(R"(call publish [String "e2e", String "live"])", 0), 0u)
        << publishes[i].Text();
  }

  ExpectClosedByServer();
  const auto files = server_->VideoFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].stream, files[1].stream);
  const auto firstFrames = Decode(files[0]);
  const auto secondFrames = Decode(files[1]);
  ASSERT_FALSE(firstFrames.empty() || secondFrames.empty());
  EXPECT_TRUE(Shows(firstFrames.back(), first, 320));
  EXPECT_TRUE(Shows(secondFrames.back(), second, 320));
  EXPECT_NE(ProgramLog().find("DEBUG QlnApp - OnPublishStop"), std::string::npos);
}

// One other local user is enough to own "QLN" in a shared temporary folder, or to plant a link
// there: neither may keep this user from sharing.
TEST_F(ProgramE2eTest, ALogFolderOfAnotherUserDoesNotBlockTheSharing) {
  ExpectSharingDespiteTheLogFolder([](const fs::path& folder) {
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid() + 1, ::getegid()), 0);
  });
  EXPECT_TRUE(fs::is_empty(dir_ / "QLN"));
}

TEST_F(ProgramE2eTest, ALinkedLogFolderDoesNotBlockTheSharing) {
  test::TempDir target;
  ExpectSharingDespiteTheLogFolder([&](const fs::path& folder) {
    fs::create_directory_symlink(target.path(), folder);
  });
  EXPECT_TRUE(fs::is_empty(target.path()));
}

// A temporary folder that is missing or is a file leaves the program without a log file (its
// warnings go to the console): the sharing goes on all the same.
TEST_F(ProgramE2eTest, AMissingOrFileTemporaryFolderDoesNotStopTheSharing) {
  StartDisplay(320, 240);
  const fs::path file = dir_ / "a-file";
  { std::ofstream(file) << "not a folder"; }
  for (const fs::path& temp : {dir_ / "missing", file}) {
    SCOPED_TRACE(temp);
    StartServer();
    StartProgram({"127.0.0.1", "en", std::to_string(server_->port()), "rtmp", "room", "e2e",
                  "7", "0"},
                 {}, {"TMPDIR=" + temp.string()});
    ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(320, 240));
    server_->CallClient("CloseApp");
    ASSERT_NO_FATAL_FAILURE(ExpectEndsByItself());
    EXPECT_NE(test::ReadFile(dir_ / "program.err").find("logging to the console only"),
              std::string::npos)
        << Diagnostics();
    server_.reset();
  }
}

TEST_F(ProgramE2eTest, ConnectionTestAnnouncesItselfAndEndsAfterTheServersAnswer) {
  StartDisplay(320, 240);
  StartServer("on call CallQlnAppConnected call OnQlnAppConnected");
  StartProgram({"quillon:detectionmode&127.0.0.1&en&" + std::to_string(server_->port()) +
                "&rtmp&room"});

  ASSERT_NO_FATAL_FAILURE(ExpectEndsByItself());
  const auto announced = server_->WaitForCall("CallQlnAppConnected", kWait);
  ASSERT_TRUE(announced) << Diagnostics();
  EXPECT_EQ(announced->Text(),
            "call CallQlnAppConnected [String \"" + Version::GetVersion() + "\"]");
  // A connection test shares nothing and asks for nothing else.
  for (const char* call : {"GetServerVersion", "RequestAuthorization", "createStream"}) {
    EXPECT_TRUE(server_->Calls(call).empty()) << call;
  }
  const std::string log = test::ReadFile(dir_ / "QLN" / "SetupWizard.log");
  EXPECT_NE(log.find("DEBUG QlnApp - OnQlnAppConnected"), std::string::npos) << Diagnostics();
  EXPECT_NE(log.find("DEBUG QlnApp - Exit app"), std::string::npos) << Diagnostics();
}

// The sharer's presses and wheel turns inside the shared screen reach the server relative to
// that screen; outside it they do not. The shared screen is the right half of the desktop, so
// relative and desktop coordinates differ.
TEST_F(ProgramE2eTest, TheSharersPressesAndWheelReachTheServer) {
  if (test::FindProgram("xdotool").empty()) GTEST_SKIP() << "xdotool missing";
  StartDisplay(640, 240);
  ASSERT_TRUE(xvfb_->SetTwoMonitors(/*rightFirst=*/true));
  StartServer();
  StartProgram();
  ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(320, 240));
  ASSERT_NO_FATAL_FAILURE(WaitForHook());

  // Outside the shared screen: neither the press nor the wheel is sent.
  ASSERT_NO_FATAL_FAILURE(Xdotool({"mousemove", "100", "100", "click", "1", "click", "5"}));
  ASSERT_NO_FATAL_FAILURE(Xdotool({"mousemove", "400", "100", "click", "1", "click", "3",
                                   "click", "2", "click", "4", "click", "5"}));
  const std::vector<std::string> presses = {
      "call MousePressedEvent [Integer 80, Integer 100, Integer 1]",   // left
      "call MousePressedEvent [Integer 80, Integer 100, Integer 2]",   // right
      "call MousePressedEvent [Integer 80, Integer 100, Integer 3]"};  // middle
  const std::vector<std::string> wheel = {
      "call MouseWheelMovedEvent [Integer 80, Integer 100, Integer 1]",   // up
      "call MouseWheelMovedEvent [Integer 80, Integer 100, Integer 2]"};  // down
  ASSERT_TRUE(server_->WaitForCall("MouseWheelMovedEvent", kWait, 2)) << Diagnostics();
  ASSERT_TRUE(server_->WaitForCall("MousePressedEvent", kWait, 3)) << Diagnostics();
  EXPECT_EQ(CallTexts("MousePressedEvent"), presses) << Diagnostics();
  EXPECT_EQ(CallTexts("MouseWheelMovedEvent"), wheel) << Diagnostics();
  // Pointer polling saw the pointer rest inside the shared screen. Polling runs apart from the
  // hook, and it may have reported the pointer where the display started it (the centre, inside
  // the shared screen) before xdotool moved it: the last report counts, once it has come.
  std::vector<std::string> moves;
  WaitUntil(
      [&] {
        moves = CallTexts("MouseMovedEvent");
        return !moves.empty() && moves.back() == "call MouseMovedEvent [Integer 80, Integer 100]";
      },
      kWait);
  ASSERT_FALSE(moves.empty()) << Diagnostics();
  EXPECT_EQ(moves.back(), "call MouseMovedEvent [Integer 80, Integer 100]") << Diagnostics();
  ExpectClosedByServer();
}

// A display without RECORD: the hook cannot register, which is logged, and the sharing goes on
// with pointer moves still reported. (Xvfb drops XTEST with RECORD: xdotool can still move the
// pointer, not press.)
TEST_F(ProgramE2eTest, WithoutRecordTheHookFailsAndTheSharingGoesOn) {
  if (test::FindProgram("xdotool").empty()) GTEST_SKIP() << "xdotool missing";
  StartDisplay(320, 240, {"-extension", "RECORD"});
  StartServer();
  StartProgram();
  ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(320, 240));
  ASSERT_TRUE(WaitUntil([&] { return ProgramLog().find("ERROR CaptureNative - The X server has "
                                                       "no RECORD extension") != std::string::npos; },
                        kWait))
      << Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Xdotool({"mousemove", "30", "40"}));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto moves = CallTexts("MouseMovedEvent");
        return !moves.empty() && moves.back() == "call MouseMovedEvent [Integer 30, Integer 40]";
      },
      kWait))
      << Diagnostics();
  ASSERT_TRUE(server_->WaitForVideo(3, kWait)) << Diagnostics();
  EXPECT_EQ(ProgramLog().find("Success registerNativeHook"), std::string::npos);
  ExpectClosedByServer();
}

// Ways the session ends without keeping the program: it must end with status 0, log why, and
// show the warning box that the session's code selects (the process then ends once the user
// has confirmed the box); without a box it ends by itself.
struct Ending {
  const char* name;
  const char* script;
  std::optional<mediaserver::Action> whileSharing;  // done once the first frame arrived
  const char* logLine;                              // what the orchestrator logged
  const char* box;                                  // the warning box shown, or nullptr
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class ProgramEndingTest : public ProgramE2eTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(ProgramEndingTest, EndsTheProcess) {
  const Ending& ending = GetParam();
  StartDisplay(320, 240);
  xvfb_->PutPixels(0, 0, 320, 240, test::KnownPicture(320, 240, 5));
  StartServer(ending.script);
  StartProgram();
  if (ending.whileSharing) {
    ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(320, 240));
    server_->Perform(*ending.whileSharing);
  }
  if (ending.box) {
    // The warning box waits for the user, centred on the display; confirming it lets the
    // process end.
    const auto box = xvfb_->WaitForWindow("^Warning$");
    ASSERT_TRUE(box) << Diagnostics() << "\n--- windows ---\n"
                     << xvfb_->RunClient({test::FindProgram("xwininfo"), "-root", "-tree"}).out
                     << "\n--- program's threads ---\n"
                     << (program_->Running() ? test::StackDump(program_->pid()) : "(ended)");
    EXPECT_EQ(box->width, 300);
    EXPECT_EQ(box->height, 130);
    EXPECT_EQ(box->x, (320 - 300) / 2);
    EXPECT_EQ(box->y, (240 - 130) / 2);
    EXPECT_TRUE(program_->Running());
    // The confirm button: 100 x 26, centred, 40 pixels above the bottom.
    ASSERT_TRUE(xvfb_->Click(box->x + 150, box->y + 130 - 40 + 13));
  }

  ASSERT_NO_FATAL_FAILURE(ExpectEndsByItself());
  EXPECT_TRUE(server_->WaitForClosed(1, kWait)) << Diagnostics();
  const std::string log = ProgramLog();
  EXPECT_NE(log.find(ending.logLine), std::string::npos) << Diagnostics();
  EXPECT_EQ(log.find("staying connected"), std::string::npos) << Diagnostics();
  if (ending.box) {
    EXPECT_NE(log.find(std::string("Warning box: ") + ending.box), std::string::npos)
        << Diagnostics();
  } else {
    EXPECT_EQ(log.find("Warning box"), std::string::npos) << Diagnostics();
  }
  if (!ending.whileSharing) {
    EXPECT_TRUE(server_->Calls("createStream").empty());
    EXPECT_TRUE(server_->VideoFiles().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ProgramEndingTest,
    ::testing::Values(
        Ending{"ConnectRefusedWithMinus2", "connect refuse -2", std::nullopt,
               "DEBUG QlnApp - OnDisconnect errorCode:-2", "sharing already in progress"},
        Ending{"AuthorizationMinus1", "authorize -1", std::nullopt,
               "DEBUG QlnApp - OnDisconnect errorCode:-1", "publisher not connected"},
        Ending{"ConnectRefusedWithMinus7", "connect refuse -7", std::nullopt,
               "DEBUG QlnApp - OnDisconnect errorCode:-7", nullptr},
        // A server too old to take a sharing back up: the stop closes instead of staying.
        Ending{"StopPublishFromAnOldServer", "version 6.5.0.0",
               mediaserver::Action::Call("StopPublish"), "DEBUG QlnApp - Exit app", nullptr},
        Ending{"ServerDropsTheConnection", "", mediaserver::Action::Close(),
               "DEBUG QlnApp - OnDisconnect errorCode:0", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });


// The program over rtmpt: directly, and through squid as proxy discovery finds it (the settings
// file of the installation folder, or the desktop's selection from http_proxy).
struct TunnelRoad {
  const char* name;
  enum class eProxy { None, SettingsFile, HttpProxyVariable } proxy;
};

class ProgramRtmptE2eTest : public ProgramE2eTest, public ::testing::WithParamInterface<TunnelRoad> {};

TEST_P(ProgramRtmptE2eTest, SharesTheDisplayOverTheHttpTunnel) {
  using eProxy = TunnelRoad::eProxy;
  const eProxy proxy = GetParam().proxy;
  std::optional<test::SquidProxy> squid;
  std::vector<std::string> wrapper;
  std::vector<std::string> env = {"http_proxy=", "HTTP_PROXY=", "no_proxy=", "NO_PROXY="};
  if (proxy != eProxy::None) {
    if (!test::SquidProxy::Available()) GTEST_SKIP() << "squid missing";
    squid.emplace(test::SquidProxy::eMode::Open);
  }
  if (proxy == eProxy::SettingsFile) {
    // The installation folder is fixed: the program runs where it holds only the test's
    // settings file.
    test::WriteFile(dir_ / "proxy.properties", "http.proxyHost=127.0.0.1\nhttp.proxyPort=" +
                                                   std::to_string(squid->port()) + "\n");
    std::string why;
    wrapper = InPrivateMounts({dir_ / "proxy.properties"}, {}, why);
    if (wrapper.empty()) GTEST_SKIP() << why;
  }
  if (proxy == eProxy::HttpProxyVariable) env = {"http_proxy=http://127.0.0.1:" + std::to_string(squid->port())};

  StartDisplay(320, 240);
  const auto picture = test::KnownPicture(320, 240, 3);
  xvfb_->PutPixels(0, 0, 320, 240, picture);
  StartServer();
  // Host, language, port, protocol, room, stream, user id, hide remote control, platform
  // version, connect by proxy.
  StartProgram({"127.0.0.1", "en", std::to_string(server_->port()), "rtmpt", "room", "e2e", "7", "0", "",
                proxy == eProxy::None ? "0" : "1"},
               wrapper, env);
  ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(320, 240));
  EXPECT_NE(::testing::PrintToString(server_->LogLines()).find("accepted rtmpt"), std::string::npos) << Diagnostics();
  ExpectClosedByServer();
  ExpectRecordingBeginsWith(picture, 320, 240);
  const std::vector<std::string> requests = server_->TunnelRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "POST /open/1");
  EXPECT_EQ(requests.back().rfind("POST /close/", 0), 0u) << requests.back();
  if (squid) {
    const std::string open = "POST http://127.0.0.1:" + std::to_string(server_->port()) + "/open/1";
    EXPECT_TRUE(squid->WaitForAccessLog(open, kWait)) << squid->AccessLog() << Diagnostics();
    const std::string log = ProgramLog();
    EXPECT_NE(log.find("Proxy info 127.0.0.1:" + std::to_string(squid->port())), std::string::npos) << Diagnostics();
    EXPECT_NE(log.find(proxy == eProxy::SettingsFile ? "Proxy info found by config file"
                                                     : "Proxy info found by the system proxy selection"),
              std::string::npos)
        << Diagnostics();
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ProgramRtmptE2eTest,
                         ::testing::Values(TunnelRoad{"Direct", TunnelRoad::eProxy::None},
                                           TunnelRoad{"SquidFromSettingsFile", TunnelRoad::eProxy::SettingsFile},
                                           TunnelRoad{"SquidFromHttpProxy", TunnelRoad::eProxy::HttpProxyVariable}),
                         [](const auto& info) { return std::string(info.param.name); });

// A base-and-token link, as a web page opens the program: discovery finds squid in the
// installation folder's settings file, and both the parameter download (HTTPS, checked against
// the machine's trusted authorities) and then the session (rtmpt) go through it.
TEST_F(ProgramE2eTest, DownloadsItsParametersAndSharesThroughTheProxyOfTheSettingsFile) {
  for (const char* program : {"nginx", "openssl"}) {
    if (test::FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
  }
  if (!test::SquidProxy::Available()) GTEST_SKIP() << "squid missing";
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  if (curl->age < CURLVERSION_SEVENTH || curl->cainfo == nullptr) {
    GTEST_SKIP() << "libcurl names no default CA bundle";
  }
  const fs::path systemBundle = curl->cainfo;

  test::SquidProxy squid(test::SquidProxy::eMode::Open);
  test::WriteFile(dir_ / "proxy.properties",
                  "http.proxyHost=127.0.0.1\nhttp.proxyPort=" + std::to_string(squid.port()) + "\n");
  // The machine trusts the download server's authority as it trusts any other: where libcurl
  // reads the system's bundle, the program finds that bundle with the test authority added.
  // (libcurl does not read OpenSSL's SSL_CERT_FILE: it names its own bundle.)
  const test::TestPki pki(dir_.path());
  const test::TestCertificate certificate = pki.Issue("download", "IP:127.0.0.1");
  test::WriteFile(dir_ / "trusted.pem",
                  test::ReadFile(systemBundle) + "\n" + test::ReadFile(pki.caCert()));
  std::string why;
  const auto wrapper =
      InPrivateMounts({dir_ / "proxy.properties"}, {{dir_ / "trusted.pem", systemBundle}}, why);
  if (wrapper.empty()) GTEST_SKIP() << why;

  StartDisplay(320, 240);
  const auto picture = test::KnownPicture(320, 240, 6);
  xvfb_->PutPixels(0, 0, 320, 240, picture);
  StartServer();
  // Host, language, port, protocol, room, stream, user id, hide remote control, platform
  // version, connect by proxy: what the web platform hands out for this token only.
  const std::string serverPort = std::to_string(server_->port());
  const std::string fields = "127.0.0.1&en&" + serverPort + "&rtmpt&room&e2e&7&0&&1";
  const test::NginxServer download(test::NginxServer::HttpBlock(
      "server {\n"
      "  listen 127.0.0.1:@PORT@ ssl;\n"
      "  ssl_certificate " + certificate.cert.string() + ";\n"
      "  ssl_certificate_key " + certificate.key.string() + ";\n"
      "  location = /Application/DownloadQLN.aspx {\n"
      "    if ($arg_token != \"t0ken\") { return 200 \"error&-10\"; }\n"
      "    return 200 \"success&" + test::UrlEscape(test::EncryptWithOpenssl(fields)) + "\\n\";\n"
      "  }\n"
      "}\n"));
  const std::string base = "https://127.0.0.1:" + std::to_string(download.port()) + "/";
  StartProgram({"quillon:" + test::LinkEscape(test::EncryptWithOpenssl(base + "&t0ken"))}, wrapper,
               {"http_proxy=", "https_proxy=", "HTTPS_PROXY=", "no_proxy=", "NO_PROXY="});

  ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(320, 240));
  // Discovery ran for the download, before the log file existed: squid's log is the witness
  // (no proxy variable is set, so the settings file is the only source that names it).
  EXPECT_TRUE(squid.WaitForAccessLog("CONNECT 127.0.0.1:" + std::to_string(download.port()), kWait))
      << squid.AccessLog() << Diagnostics();
  EXPECT_TRUE(squid.WaitForAccessLog("POST http://127.0.0.1:" + serverPort + "/open/1", kWait))
      << squid.AccessLog() << Diagnostics();
  ExpectClosedByServer();
  ExpectRecordingBeginsWith(picture, 320, 240);
}

// ---- the toolbar of a real run ---------------------------------------------------------------

// The wide toolbar of a launch of platform version 8.5.1.0, sharing a 1024 x 768 display (or
// the right one of two monitors): its window as the X server has it, and the sharer's presses on
// it made with xdotool.
class ToolbarE2eTest : public ProgramE2eTest {
 protected:
  static constexpr int kBarY = 28;  // Linux
  // The bar takes presses from a second after it showed; the test counts from seeing it.
  static constexpr std::chrono::milliseconds kBarPressGrace{1100};

  // rightOfTwoMonitors: a 1920 x 1080 display split into two monitors side by side, of which the
  // program shares the right one (960 x 1080 at x 960).
  void StartSharingWithToolbar(bool rightOfTwoMonitors = false) {
    const int width = rightOfTwoMonitors ? 1920 : 1024;
    const int height = rightOfTwoMonitors ? 1080 : 768;
    StartDisplay(width, height);
    if (rightOfTwoMonitors) {
      ASSERT_TRUE(xvfb_->SetTwoMonitors(/*rightFirst=*/true));
    }
    xvfb_->SetBackground(test::KnownPicture(width, height, 6));
    StartServer();
    StartProgram({"127.0.0.1", "en", std::to_string(server_->port()), "rtmp", "room", "e2e", "7",
                  "0", "8.5.1.0"});
    const int sharedWidth = rightOfTwoMonitors ? width / 2 : width;
    ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(sharedWidth, height));
    barX_ = toolbar_->x;
    // On one screen, at its top centre (where the window system places it on two monitors is
    // not what these tests are about).
    if (!rightOfTwoMonitors) {
      ASSERT_EQ(barX_, (width - 444) / 2) << Diagnostics();
    }
  }

  // A left click at (x, y) inside the bar, optionally with a key held.
  void ClickBar(int x, int y, const std::string& holdKey = {}) {
    ASSERT_TRUE(xvfb_->Click(barX_ + x, kBarY + y, holdKey));
  }
  // The pop-up with this title, once it shows.
  test::XvfbServer::Window WaitForPopUp(const std::string& title) {
    const auto popUp = xvfb_->WaitForWindow("^" + title + "$");
    EXPECT_TRUE(popUp) << Diagnostics();
    return popUp.value_or(test::XvfbServer::Window{});
  }

  // Where the bar is now, as the X server has it.
  std::pair<int, int> BarPosition() {
    const auto bar = xvfb_->FindWindow("^Quillon$");
    return bar ? std::pair{bar->x, bar->y} : std::pair{-1, -1};
  }
  // A press at (x, y) inside the bar, the pointer moved by (dx, dy) in steps with the button
  // held, and the release there. A pause after each step keeps the X server's moves apart, as a
  // hand's are (Qt joins moves that queue up into one).
  void DragInBar(int x, int y, int dx, int dy) {
    constexpr int kSteps = 10;
    std::vector<std::string> args = {"mousemove", std::to_string(barX_ + x),
                                      std::to_string(kBarY + y), "mousedown", "1"};
    for (int step = 1; step <= kSteps; ++step) {
      args.insert(args.end(), {"mousemove", std::to_string(barX_ + x + dx * step / kSteps),
                               std::to_string(kBarY + y + dy * step / kSteps), "sleep", "0.05"});
    }
    args.insert(args.end(), {"mouseup", "1"});
    ASSERT_NO_FATAL_FAILURE(Xdotool(args));
  }
  // The settings button pressed, and how long its pop-up took to show.
  std::chrono::milliseconds TimeToOpenSettings() {
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_TRUE(xvfb_->Click(barX_ + kSettingsX + 17, kBarY + 17));
    EXPECT_TRUE(WaitUntil([&] { return xvfb_->FindWindow("^Settings$").has_value(); }, kWait))
        << Diagnostics();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 pressed);
  }
  // Closes the settings pop-up with a press on its button: once it has gone, the program has
  // handled every input before that press.
  void CloseSettings() {
    EXPECT_TRUE(xvfb_->Click(barX_ + kSettingsX + 17, kBarY + 17));
    EXPECT_TRUE(WaitUntil([&] { return !xvfb_->FindWindow("^Settings$"); }, kWait))
        << Diagnostics();
  }
  // The answers the program has sent to the server's calls so far.
  size_t Answers() const { return server_->Calls("_result").size(); }

  static constexpr int kSettingsX = 405;

  // What the bar hands over: its button, the button's pop-up, and the call that tells the server.
  struct Handover {
    int buttonX;
    const char* popUp;
    const char* call;
  };
  // The participant moves the pointer there (on the desktop: the shared screen starts at 0),
  // and the display shows it there.
  void RemoteMoveTo(int x, int y);
  void WaitForPointerAt(int x, int y);

  static constexpr Handover kRemoteControl{334, "Remote control", "OnRdcRequest"};
  static constexpr Handover kPointer{369, "Laser pointer", "OnRdpRequest"};

  int barX_ = 0;  // the bar's left edge

  // The participant the pop-ups offer, Alice (id 42), once the program has taken the call in
  // (a pop-up opened from then on lists her).
  void AddAlice() {
    server_->CallClient("AddRdUsers",
                        {rtmp::AmfValue::String("42"), rtmp::AmfValue::String("Alice")});
    ASSERT_TRUE(WaitUntil(
        [&] {
          return ProgramLog().find("Sending empty call reply: AddRdUsers") != std::string::npos;
        },
        kWait))
        << Diagnostics();
  }
  // Presses the pop-up's one button (give, or take back) and returns the server's `nth` call of
  // this hand-over, once it arrives.
  std::optional<mediaserver::ReceivedCall> PressHandover(const Handover& handover, size_t nth) {
    ClickBar(handover.buttonX + 17, 17);
    const auto popUp = WaitForPopUp(handover.popUp);
    EXPECT_TRUE(xvfb_->Click(popUp.x + 80 + 78, popUp.y + 116 + 13));
    const auto call = server_->WaitForCall(handover.call, kWait, nth);
    EXPECT_TRUE(call) << Diagnostics();
    return call;
  }
};

TEST_F(ToolbarE2eTest, TheBarIsAnUndecoratedWindowOnTopAtTheTopCentreAndIsShared) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  EXPECT_EQ(toolbar_->width, 444);
  EXPECT_EQ(toolbar_->height, 38);
  const auto props = xvfb_->RunClient({test::FindProgram("xprop"), "-id", toolbar_->id, "WM_NAME",
                                       "_NET_WM_STATE", "_MOTIF_WM_HINTS"});
  ASSERT_EQ(props.status, 0) << props.err;
  EXPECT_NE(props.out.find("WM_NAME(STRING) = \"Quillon\""), std::string::npos) << props.out;
  EXPECT_NE(props.out.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props.out;
  // Motif hints: flags, functions, decorations, ...; the decorations flag is set and none are.
  const size_t hints = props.out.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = ");
  ASSERT_NE(hints, std::string::npos) << props.out;
  unsigned flags = 0, functions = 0, decorations = 1;
  ASSERT_EQ(std::sscanf(props.out.c_str() + hints + 35, "0x%x, 0x%x, 0x%x", &flags, &functions,
                        &decorations),
            3)
      << props.out;
  EXPECT_TRUE(flags & 0x2) << props.out;
  EXPECT_EQ(decorations, 0u) << props.out;

  // Once nothing moves any more, the last frame is the display as the X server shows it, bar
  // and all. The recording is read while it grows (it holds whole frames) until its last frame
  // has caught up with the display: a loaded machine may take its time to share the last change.
  const auto frames = server_->WaitForVideo(3, kWait);
  ASSERT_TRUE(frames) << Diagnostics();
  std::vector<uint32_t> screen;
  WaitUntil(
      [&] {
        screen = xvfb_->GetPixels(0, 0, 1024, 768);
        const auto growing = FileOfSize(1024, 768);
        if (!growing) return false;
        const auto sofar = test::FfmpegDecodeBgr24(growing->path.string(), 1024, 768);
        return sofar.ok && !sofar.frames.empty() &&
               sofar.frames.back() == test::ExpectedBgr(screen, true);
      },
      kWait);
  ExpectClosedByServer();
  const auto file = FileOfSize(1024, 768);
  ASSERT_TRUE(file);
  const auto decoded = Decode(*file);
  ASSERT_FALSE(decoded.empty());
  EXPECT_TRUE(decoded.back() == test::ExpectedBgr(screen, true));
}

TEST_F(ToolbarE2eTest, StopStaysConnected) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(ClickBar(184 + 38, 4 + 13));
  ASSERT_TRUE(server_->WaitForCall("StopEvent", kWait)) << Diagnostics();
  // The bar goes; the program stays connected for the server to start a sharing again.
  EXPECT_TRUE(WaitUntil([&] { return !xvfb_->FindWindow("^Quillon$"); }, kWait));
  EXPECT_TRUE(WaitUntil(
      [&] { return ProgramLog().find("closeApp: staying connected") != std::string::npos; },
      kWait))
      << Diagnostics();
  // Once the close has chosen to stay, neither the process nor its connection ends.
  EXPECT_FALSE(WaitUntil(
      [&] { return !program_->Running() || server_->ClosedConnections() > 0; }, 1s));
  EXPECT_TRUE(program_->Running());
  EXPECT_EQ(server_->ClosedConnections(), 0u);
  EXPECT_NE(ProgramLog().find("DEBUG MainWindow - You clicked the exit button"),
            std::string::npos);
  ExpectClosedByServer();
}

TEST_F(ToolbarE2eTest, ShiftStopEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(ClickBar(184 + 38, 4 + 13, "shift"));
  ASSERT_TRUE(server_->WaitForCall("StopEvent", kWait)) << Diagnostics();
  ASSERT_NO_FATAL_FAILURE(ExpectEndsByItself());
  EXPECT_NE(ProgramLog().find("DEBUG QlnApp - Exit app"), std::string::npos) << Diagnostics();
  EXPECT_EQ(ProgramLog().find("staying connected"), std::string::npos) << Diagnostics();
}

TEST_F(ToolbarE2eTest, PauseStopsThePicturesAndResumingStartsWithAKeyFrame) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  // Not a wait for the program: it ignores presses within a second of showing the bar.
  std::this_thread::sleep_for(kBarPressGrace);
  ASSERT_NO_FATAL_FAILURE(ClickBar(264 + 17, 17));
  const auto pause = server_->WaitForCall("PauseStream", kWait);
  ASSERT_TRUE(pause) << Diagnostics();
  EXPECT_NE(pause->Text().find(", Integer 0]"), std::string::npos) << pause->Text();

  // What changes while paused is not shared.
  const auto later = test::KnownPicture(1024, 768, 7);
  xvfb_->PutPixels(0, 0, 1024, 768, later);
  const size_t pausedAt = server_->VideoFiles().front().frames;
  // At most the stream's keep-alive comes meanwhile.
  EXPECT_FALSE(WaitUntil(
      [&] { return server_->VideoFiles().front().frames > pausedAt + 1; }, 1500ms));
  const size_t beforeResume = server_->VideoFiles().front().frames;
  EXPECT_LE(beforeResume - pausedAt, 1u);

  ASSERT_NO_FATAL_FAILURE(ClickBar(264 + 17, 17));
  ASSERT_TRUE(server_->WaitForCall("UnPauseStream", kWait)) << Diagnostics();
  ASSERT_TRUE(WaitUntil([&] { return server_->VideoFiles().front().frames > beforeResume + 2; },
                        kWait))
      << Diagnostics();
  ExpectClosedByServer();
  const auto file = FileOfSize(1024, 768);
  ASSERT_TRUE(file);
  const auto types = test::FlvVideoFrameTypes(file->path);
  ASSERT_GT(types.size(), beforeResume);
  // The first frame after the resume that carries a picture is a key frame.
  EXPECT_EQ(types[beforeResume], test::kFlvKeyFrame);
  const auto decoded = Decode(*file);
  ASSERT_FALSE(decoded.empty());
  EXPECT_TRUE(Shows(decoded.back(), later, 1024));
}

// The participant's laser pointer: the dot follows the positions the server forwards, centred
// on each, on the sharer's screen; the picture shared meanwhile never holds it.
TEST_F(ToolbarE2eTest, ThePointersDotShowsOnTheScreenAndNeverInTheSharedPicture) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  const auto given = PressHandover(kPointer, 1);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->Text(), "call OnRdpRequest [Integer 42]");

  // A path through the desktop's bands, well below the bar and its pop-ups: from (100, 300) in
  // steps of (60, 10). The dot covers the rectangle (kPathX, kPathY, kPathWidth, kPathHeight).
  constexpr int kSteps = 6;
  constexpr int kPathX = 100 - 9, kPathY = 300 - 9;
  constexpr int kPathWidth = 60 * (kSteps - 1) + 19, kPathHeight = 10 * (kSteps - 1) + 19;
  constexpr uint32_t kDotCentre = 0x00e60000;  // the opaque centre of "rdp.png"
  size_t frames = server_->VideoFiles().front().frames;
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE(step);
    const int x = 100 + 60 * step;
    const int y = 300 + 10 * step;
    server_->CallClient("RdpMouseEvent",
                        {rtmp::AmfValue::Object({{"x", rtmp::AmfValue::Number(x)},
                                                 {"y", rtmp::AmfValue::Number(y)}})});
    // The window is built anew around every grab: look until one stands at the new place.
    std::optional<XvfbServer::Window> dot;
    ASSERT_TRUE(WaitUntil(
        [&] {
          dot = xvfb_->FindWindow("^Quillon pointer$");
          return dot && dot->x == x - 9 && dot->y == y - 9;
        },
        kWait))
        << Diagnostics();
    EXPECT_EQ(dot->width, 19);
    EXPECT_EQ(dot->height, 19);
    EXPECT_TRUE(WaitUntil([&] { return xvfb_->GetPixels(x, y, 1, 1)[0] == kDotCentre; }, kWait));
    // A change far from the dot makes the program share frames grabbed while the dot is up.
    xvfb_->PutPixels(900, 650, 64, 64, std::vector<uint32_t>(64 * 64, 0x00102030u * (step + 1)));
    ASSERT_TRUE(WaitUntil([&] { return server_->VideoFiles().front().frames > frames; }, kWait))
        << Diagnostics();
    frames = server_->VideoFiles().front().frames;
  }
  ExpectClosedByServer();

  const auto file = FileOfSize(1024, 768);
  ASSERT_TRUE(file);
  const auto decoded = Decode(*file);
  EXPECT_EQ(decoded.size(), test::FlvVideoFrameTypes(file->path).size());
  // Every frame shows the desktop itself all along the path: not a pixel of the dot.
  const auto desktop = test::ExpectedBgr(
      test::Crop(test::KnownPicture(1024, 768, 6), 1024, kPathX, kPathY, kPathWidth, kPathHeight),
      true);
  for (size_t i = 0; i < decoded.size(); ++i) {
    std::vector<uint8_t> shared;
    for (int row = kPathY; row < kPathY + kPathHeight; ++row) {
      const auto begin = decoded[i].begin() + (static_cast<ptrdiff_t>(row) * 1024 + kPathX) * 3;
      shared.insert(shared.end(), begin, begin + kPathWidth * 3);
    }
    ASSERT_TRUE(shared == desktop) << "frame " << i << " holds the dot";
  }
}

// Escape, wherever the keyboard focus is, takes back what is handed over.
TEST_F(ToolbarE2eTest, EscapeTakesBackRemoteControlAndThePointer) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(WaitForHook());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  for (const Handover& handover : {kRemoteControl, kPointer}) {
    SCOPED_TRACE(handover.call);
    ASSERT_TRUE(PressHandover(handover, 1));
    ASSERT_TRUE(xvfb_->PressKey("Escape"));
    ASSERT_TRUE(server_->WaitForCall(handover.call, kWait, 2)) << Diagnostics();
    const std::string call = std::string("call ") + handover.call;
    EXPECT_EQ(CallTexts(handover.call),
              (std::vector<std::string>{call + " [Integer 42]", call + " [Integer -1]"}));
  }
  ExpectClosedByServer();
}

TEST_F(ToolbarE2eTest, RemoteControlGoesToAParticipantAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  ASSERT_NO_FATAL_FAILURE(ClickBar(334 + 17, 17));
  auto popUp = WaitForPopUp("Remote control");
  EXPECT_EQ(popUp.x, barX_ + 336);
  EXPECT_EQ(popUp.y, kBarY + 35);
  EXPECT_EQ(popUp.width, 244);
  EXPECT_EQ(popUp.height, 150);
  // The only participant is selected: "Give remote control".
  ASSERT_TRUE(xvfb_->Click(popUp.x + 80 + 78, popUp.y + 116 + 13));
  const auto given = server_->WaitForCall("OnRdcRequest", kWait);
  ASSERT_TRUE(given) << Diagnostics();
  EXPECT_EQ(given->Text(), "call OnRdcRequest [Integer 42]");

  // Opened again, the button takes it back.
  ASSERT_NO_FATAL_FAILURE(ClickBar(334 + 17, 17));
  popUp = WaitForPopUp("Remote control");
  ASSERT_TRUE(xvfb_->Click(popUp.x + 80 + 78, popUp.y + 116 + 13));
  const auto taken = server_->WaitForCall("OnRdcRequest", kWait, 2);
  ASSERT_TRUE(taken) << Diagnostics();
  EXPECT_EQ(taken->Text(), "call OnRdcRequest [Integer -1]");
  ExpectClosedByServer();
}

// The remote participant's events as the server forwards them, at positions of the shared
// screen.
rtmp::AmfValue RemoteMouse(int x, int y, const char* event, int delta = 0) {
  return rtmp::AmfValue::Object({{"x", rtmp::AmfValue::Number(x)},
                                 {"y", rtmp::AmfValue::Number(y)},
                                 {"event", rtmp::AmfValue::String(event)},
                                 {"delta", rtmp::AmfValue::Number(delta)},
                                 {"altKeyState", rtmp::AmfValue::String("0")}});
}
rtmp::AmfValue RemoteKey(const std::string& text, eAltKeyState state = eAltKeyState::None) {
  return rtmp::AmfValue::Object(
      {{"char", rtmp::AmfValue::String(text)},
       {"altKeyState", rtmp::AmfValue::String(std::to_string(getValue(state)))}});
}

// What the participant's control does on the sharer's desktop is not the sharer's doing: the
// participant's Escape (closing a menu, say) keeps control with the participant, and a remote
// click is not reported to the server as the sharer's press. The sharer's own Escape still
// takes control back.
TEST_F(ToolbarE2eTest, TheParticipantsEscapeAndClicksAreNotTheSharers) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(WaitForHook());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  ASSERT_TRUE(PressHandover(kRemoteControl, 1));
  test::InputProbe probe(xvfb_->Display());
  ASSERT_NO_FATAL_FAILURE(RemoteMoveTo(150, 200));
  const size_t sharersPresses = server_->Calls("MousePressedEvent").size();

  server_->CallClient("RdcKeyboardEvent", {RemoteKey("_ESC_")});
  server_->CallClient("RdcMouseEvent", {RemoteMouse(160, 210, "LEFTDOWN")});
  server_->CallClient("RdcMouseEvent", {RemoteMouse(160, 210, "LEFTUP")});
  EXPECT_TRUE(probe.WaitForLine([](const std::string& l) { return l == "release 1 160 210"; },
                                kWait))
      << Diagnostics();
  ASSERT_NO_FATAL_FAILURE(RemoteMoveTo(170, 220));
  // A press of the sharer's own: the hook reports in the display's order, so once this one
  // has reached the server, so would have anything it took from the participant before.
  ASSERT_TRUE(xvfb_->Click(300, 250));
  ASSERT_TRUE(WaitUntil(
      [&] { return server_->Calls("MousePressedEvent").size() > sharersPresses; }, kWait))
      << Diagnostics();
  EXPECT_EQ(server_->Calls("MousePressedEvent").size(), sharersPresses + 1) << Diagnostics();
  EXPECT_EQ(CallTexts("OnRdcRequest"), std::vector<std::string>{"call OnRdcRequest [Integer 42]"});

  ASSERT_TRUE(xvfb_->PressKey("Escape"));
  ASSERT_TRUE(server_->WaitForCall("OnRdcRequest", kWait, 2)) << Diagnostics();
  EXPECT_EQ(CallTexts("OnRdcRequest"),
            (std::vector<std::string>{"call OnRdcRequest [Integer 42]",
                                      "call OnRdcRequest [Integer -1]"}));
  ExpectClosedByServer();
}

void ToolbarE2eTest::RemoteMoveTo(int x, int y) {
  server_->CallClient("RdcMouseEvent", {RemoteMouse(x, y, "MOVE")});
  ASSERT_NO_FATAL_FAILURE(WaitForPointerAt(x, y));
}

void ToolbarE2eTest::WaitForPointerAt(int x, int y) {
  const std::string expected = "x:" + std::to_string(x) + " y:" + std::to_string(y) + " ";
  ASSERT_TRUE(WaitUntil(
      [&] {
        return xvfb_->RunWithDisplay({test::FindProgram("xdotool"), "getmouselocation"})
                   .out.rfind(expected, 0) == 0;
      },
      kWait))
      << Diagnostics();
}

// A burst of remote moves, faster than the pointer can follow one by one: the pointer reaches
// the burst's last position soon after the burst, instead of replaying stale positions for
// seconds.
TEST_F(ToolbarE2eTest, ThePointerCatchesUpWithABurstOfRemoteMoves) {
  // Over ten times the quarter second it takes here, well below the many seconds of a replay.
  // A sanitizer build runs the program several times slower: there a smaller burst must still
  // be caught up with, and the time says nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr bool kTimed = false;
  constexpr int kMoves = 2000;
#else
  constexpr bool kTimed = true;
  constexpr int kMoves = 10000;
#endif
  constexpr auto kCatchUpBound = 3s;
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  ASSERT_TRUE(PressHandover(kRemoteControl, 1));
  ASSERT_NO_FATAL_FAILURE(RemoteMoveTo(100, 300));
  // Back and forth across (100..899, 300..699); the last position lies off that path.
  for (int i = 0; i < kMoves; ++i) {
    server_->CallClient("RdcMouseEvent", {RemoteMouse(100 + i % 800, 300 + i % 400, "MOVE")});
  }
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(RemoteMoveTo(650, 310));
  const auto took = std::chrono::steady_clock::now() - sent;
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  RecordProperty("catch_up_ms", static_cast<int>(tookMs));
  std::cout << "The pointer caught up " << tookMs << " ms after a burst of " << kMoves
            << " moves\n";
  if (kTimed) {
    EXPECT_LT(took, kCatchUpBound) << Diagnostics();
  }
  ExpectClosedByServer();
}

// Two monitors, the right one shared: positions that lie beyond it, which on the desktop would
// reach the left monitor that the participant cannot see, keep the pointer on its edge.
TEST_F(ToolbarE2eTest, RemotePositionsOffTheSharedMonitorStayOnIt) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar(/*rightOfTwoMonitors=*/true));
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  ASSERT_TRUE(PressHandover(kRemoteControl, 1));
  // Positions of the shared screen: the program adds its origin (960, 0).
  server_->CallClient("RdcMouseEvent", {RemoteMouse(100, 300, "MOVE")});
  ASSERT_NO_FATAL_FAILURE(WaitForPointerAt(1060, 300));
  server_->CallClient("RdcMouseEvent", {RemoteMouse(-500, 400, "MOVE")});
  ASSERT_NO_FATAL_FAILURE(WaitForPointerAt(960, 400));
  server_->CallClient("RdcMouseEvent", {RemoteMouse(5000, 5000, "MOVE")});
  ASSERT_NO_FATAL_FAILURE(WaitForPointerAt(1919, 1079));
  const std::string log = ProgramLog();
  size_t logged = 0;
  for (size_t at = log.find("outside the shared screen"); at != std::string::npos;
       at = log.find("outside the shared screen", at + 1)) {
    ++logged;
  }
  EXPECT_EQ(logged, 1u) << "once per handover";
  ExpectClosedByServer();
}

TEST_F(ToolbarE2eTest, AParticipantGivenControlMovesThePointerAndTypesIntoAWindow) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  ASSERT_NO_FATAL_FAILURE(ClickBar(334 + 17, 17));
  const auto popUp = WaitForPopUp("Remote control");
  ASSERT_TRUE(xvfb_->Click(popUp.x + 80 + 78, popUp.y + 116 + 13));
  ASSERT_TRUE(server_->WaitForCall("OnRdcRequest", kWait)) << Diagnostics();

  // A window of the sharer's desktop, with the keyboard focus, in the top-left corner.
  test::InputProbe probe(xvfb_->Display());
  ASSERT_NO_FATAL_FAILURE(RemoteMoveTo(150, 120));
  server_->CallClient("RdcMouseEvent", {RemoteMouse(160, 130, "LEFTDOWN")});
  server_->CallClient("RdcMouseEvent", {RemoteMouse(160, 130, "LEFTUP")});
  server_->CallClient("RdcMouseEvent", {RemoteMouse(160, 130, "WHEEL", 90)});
  EXPECT_TRUE(probe.WaitForLine([](const std::string& l) { return l == "wheel 120"; }, kWait))
      << Diagnostics();
  const auto lines = probe.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "release 1 160 130"), lines.end())
      << Diagnostics();

  server_->CallClient("RdcKeyboardEvent", {RemoteKey("h", eAltKeyState::Shift)});
  server_->CallClient("RdcKeyboardEvent", {RemoteKey("i")});
  server_->CallClient("RdcKeyboardEvent", {RemoteKey("7")});
  server_->CallClient("RdcKeyboardEvent", {RemoteKey("_BACKSPACE_")});
  server_->CallClient("RdcKeyboardEvent", {RemoteKey("\xC3\xA9")});  // pasted
  EXPECT_EQ(probe.WaitForText("Hi\xC3\xA9", kWait), "Hi\xC3\xA9") << Diagnostics();
  ExpectClosedByServer();
}

// The ways a sharing ends besides the stop button: the program must carry the stop through and
// leave nothing held, lost or untold.
class EndingE2eTest : public ToolbarE2eTest {
 protected:
  void SetUp() override {
    ToolbarE2eTest::SetUp();
    if (IsSkipped()) return;
    if (test::FindProgram("xinput").empty()) GTEST_SKIP() << "xinput missing";
    if (test::FindProgram("xmodmap").empty()) GTEST_SKIP() << "xmodmap missing";
    if (test::FindProgram("xclip").empty()) GTEST_SKIP() << "xclip missing";
  }

  // Remote control given to Alice.
  void GiveRemoteControl() {
    ASSERT_NO_FATAL_FAILURE(AddAlice());
    ASSERT_TRUE(PressHandover(kRemoteControl, 1));
  }
  // Whether the display's XTEST pointer (the one that synthesised input goes through) holds
  // button 1 down.
  bool LeftButtonDown() {
    const auto state = xvfb_->RunWithDisplay(
        {test::FindProgram("xinput"), "--query-state", "Virtual core XTEST pointer"});
    EXPECT_EQ(state.status, 0) << state.err;
    return state.out.find("button[1]=down") != std::string::npos;
  }
  std::string Keymap() { return xvfb_->RunClient({test::FindProgram("xmodmap"), "-pke"}).out; }
  test::RunResult Xclip(std::vector<std::string> arguments, const std::string& input = {}) {
    std::vector<std::string> argv = {"env", "DISPLAY=" + xvfb_->Display(),
                                     test::FindProgram("xclip"), "-selection", "clipboard"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::Run(argv, 20s, input);
  }
  // The stand-in heard the unpublish and "StopEvent".
  void ExpectTheServerTold() {
    ASSERT_TRUE(server_->WaitForCall("StopEvent", kWait)) << Diagnostics();
    const auto publishes = CallTexts("publish");
    EXPECT_TRUE(std::any_of(publishes.begin(), publishes.end(), [](const std::string& text) {
      return text.find("Boolean false") != std::string::npos;
    })) << Diagnostics();
  }
};

// A termination signal while the remote participant holds the left button, after a key the
// layout lacks (F13) was typed through a spare keycode: the button goes up and the keyboard map
// is as before. One signal stops as closing the bar does (the server is told); a second one
// ends at once, still releasing the input first.
TEST_F(EndingE2eTest, ATerminationSignalLeavesNothingHeld) {
  struct Case {
    int signals;
    const char* why;  // the log's reason for ending, when the end was cut short
  };
  const Case cases[] = {{1, nullptr}, {2, "a second signal came"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signals);
    ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
    const std::string keymap = Keymap();
    ASSERT_NO_FATAL_FAILURE(GiveRemoteControl());
    // The press first: the remote's first record counts whatever the sharer's pointer does.
    server_->CallClient("RdcMouseEvent", {RemoteMouse(600, 500, "LEFTDOWN")});
    ASSERT_TRUE(WaitUntil([&] { return LeftButtonDown(); }, kWait)) << Diagnostics();
    server_->CallClient("RdcKeyboardEvent", {RemoteKey("_F13_")});
    ASSERT_TRUE(WaitUntil([&] { return Keymap() != keymap; }, kWait))
        << "F13 was not typed through a spare keycode" << Diagnostics();

    program_->Signal(SIGTERM);
    if (c.signals == 2) {
      // Apart: the system merges a signal into one still pending.
      ASSERT_TRUE(WaitUntil(
          [&] { return ProgramLog().find("Signal 15: stopping the sharing") != std::string::npos; },
          kWait))
          << Diagnostics();
      program_->Signal(SIGTERM);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectEndsByItself());
    EXPECT_FALSE(LeftButtonDown()) << Diagnostics();
    EXPECT_EQ(Keymap(), keymap);
    if (c.why) {
      EXPECT_NE(ProgramLog().find(c.why), std::string::npos) << Diagnostics();
    } else {
      ExpectTheServerTold();
    }
    program_.reset();
    server_.reset();
    xvfb_.reset();
    fs::remove_all(dir_ / "QLN");  // the next run's stream, and so its log, has another name
  }
}

// Alt+F4 under a window manager: the bar's closing runs the close to its end, the server told
// and its answer awaited, before the process ends.
TEST_F(EndingE2eTest, TheWindowSystemsCloseStopsAndEndsAsShiftStopDoes) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_TRUE(xvfb_->AskToClose(*toolbar_));
  ExpectTheServerTold();
  ASSERT_NO_FATAL_FAILURE(ExpectEndsByItself());
  const std::string log = ProgramLog();
  EXPECT_NE(log.find("DEBUG MainWindow - windowClosing"), std::string::npos) << Diagnostics();
  EXPECT_NE(log.find("DEBUG QlnApp - OnStopEventCallBack"), std::string::npos) << Diagnostics();
  EXPECT_NE(log.find("DEBUG QlnApp - Exit app"), std::string::npos) << Diagnostics();
  EXPECT_EQ(log.find("staying connected"), std::string::npos) << Diagnostics();
}

// The sharer had copied a text; the remote participant pasted one of its own, and the program
// put the sharer's back. When the program ends, the desktop's clipboard manager keeps it.
TEST_F(EndingE2eTest, TheClipboardPutBackAfterAPasteOutlivesTheProgram) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  test::ClipboardManagerStandIn manager(xvfb_->Display());
  ASSERT_EQ(Xclip({"-i"}, "the sharer's own").status, 0);
  ASSERT_NO_FATAL_FAILURE(GiveRemoteControl());
  test::InputProbe probe(xvfb_->Display());
  server_->CallClient("RdcKeyboardEvent", {RemoteKey("\xC3\xA9")});  // pasted
  ASSERT_EQ(probe.WaitForText("\xC3\xA9", kWait), "\xC3\xA9") << Diagnostics();
  ASSERT_TRUE(WaitUntil([&] { return Xclip({"-o"}).out == "the sharer's own"; }, kWait))
      << Diagnostics();
  ExpectClosedByServer();
  EXPECT_EQ(manager.Lines().back(), "saved 16");
  EXPECT_EQ(Xclip({"-o"}).out, "the sharer's own");
}

// A press on a button that slides off it before the release is the button's: the bar stays
// where it is, however far the pointer went.
TEST_F(ToolbarE2eTest, APressThatSlidesOffAButtonLeavesTheBarWhereItWas) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(DragInBar(kSettingsX + 17, 17, 0, 25));
  ASSERT_TRUE(xvfb_->WaitForWindow("^Settings$")) << Diagnostics();
  ASSERT_NO_FATAL_FAILURE(CloseSettings());
  EXPECT_EQ(BarPosition(), std::pair(barX_, kBarY));
  ExpectClosedByServer();
}

// The status text is the bar's largest place to grab: a drag from it moves the bar by the drag,
// and its press hides the open pop-up.
TEST_F(ToolbarE2eTest, ADragFromTheStatusTextMovesTheBarByTheDrag) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(TimeToOpenSettings());
  ASSERT_NO_FATAL_FAILURE(DragInBar(64 + 40, 16, 120, 200));
  EXPECT_TRUE(WaitUntil([&] { return BarPosition() == std::pair(barX_ + 120, kBarY + 200); },
                        kWait))
      << BarPosition().first << "," << BarPosition().second;
  EXPECT_TRUE(WaitUntil([&] { return !xvfb_->FindWindow("^Settings$"); }, kWait));
  ExpectClosedByServer();
}

// A large webinar announces its participants in a burst: 10 000 of them, 500 with names of
// 100 000 characters. The bar answers a press halfway through the burst, and the program keeps
// what it shows in a bounded amount of memory (a name is kept cut to 256 characters; kept whole,
// 500 such names alone take the program past the bound).
TEST_F(ToolbarE2eTest, ABurstOfTenThousandParticipantsLeavesTheBarAnsweringAndTheMemoryBounded) {
  constexpr int kParticipants = 10000;
  constexpr int kLongNames = 500;
  // Generous for a loaded machine: the goal is 100 ms; a list that grows by a linear step per
  // participant took close to a minute here.
  constexpr auto kAnswerBound = 3s;
  constexpr long kMemoryBoundKiB = 250 * 1024;
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  // The same press with nothing else going on, for comparison (xdotool's own time included).
  const auto quiet = TimeToOpenSettings();
  ASSERT_NO_FATAL_FAILURE(CloseSettings());
  RecordProperty("quiet_press_answer_ms", static_cast<int>(quiet.count()));
  const auto before = test::ResidentMemoryOf(program_->pid());
  ASSERT_TRUE(before);
  const size_t answersBefore = Answers();
  for (int i = 0; i < kParticipants; ++i) {
    // Ids in an order of their own, so that names do not arrive sorted.
    const int id = 1 + (i * 7919) % kParticipants;
    const std::string name = id <= kLongNames ? std::string(100000, static_cast<char>('a' + id % 26))
                                              : "Participant " + std::to_string(id);
    server_->CallClient("AddRdUsers", {rtmp::AmfValue::String(std::to_string(id)),
                                       rtmp::AmfValue::String(name)});
  }
  // The stand-in's log holds every name whole: a failure shows the program's side only.
  ASSERT_TRUE(WaitUntil([&] { return Answers() >= answersBefore + kParticipants / 2; }, 4 * kWait))
      << ProgramLog();
  const size_t answeredAtPress = Answers() - answersBefore;
  const auto answer = TimeToOpenSettings();
  RecordProperty("press_answer_ms", static_cast<int>(answer.count()));
  RecordProperty("burst_answered_at_press", static_cast<int>(answeredAtPress));
  EXPECT_LT(answer, kAnswerBound) << answeredAtPress << " of the burst answered at the press";

  ASSERT_TRUE(WaitUntil([&] { return Answers() >= answersBefore + kParticipants; }, 4 * kWait))
      << Answers() - answersBefore << " answered";
  ASSERT_NO_FATAL_FAILURE(CloseSettings());
  ASSERT_NO_FATAL_FAILURE(ClickBar(kRemoteControl.buttonX + 17, 17));
  WaitForPopUp(kRemoteControl.popUp);
  // The pop-ups may still be taking the last participants in: the memory counts once it has
  // stayed within a mebibyte for a second.
  std::optional<test::ResidentMemory> memory;
  long settledAt = -1;
  auto settledSince = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil(
      [&] {
        memory = test::ResidentMemoryOf(program_->pid());
        if (!memory) return false;
        if (std::abs(memory->currentKiB - settledAt) > 1024) {
          settledAt = memory->currentKiB;
          settledSince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - settledSince >= 1s;
      },
      kWait));
  RecordProperty("peak_resident_kib", static_cast<int>(memory->peakKiB));
  std::cout << "Press answered in " << answer.count() << " ms (" << quiet.count()
            << " ms without a burst) with " << answeredAtPress
            << " of the burst answered; resident " << memory->currentKiB / 1024 << " MiB ("
            << before->currentKiB / 1024 << " MiB before the burst), peak "
            << memory->peakKiB / 1024 << " MiB\n";
  if (!test::kSanitizedBuild) {
    EXPECT_LT(memory->peakKiB, kMemoryBoundKiB);
  }
  ExpectClosedByServer();
}

}  // namespace
}  // namespace qln
