// The whole program, as users start it, on a private Xvfb: it shares the display to the
// media-server stand-in (run here, so the test drives the server's side), and ffmpeg decodes
// what the stand-in recorded. Covers a size change of the display, a stop that keeps the
// program connected and the restart after it, the server closing the program, and refusals.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "mediaserver/MediaServer.h"
#include "settings/LinkCipherTestUtil.h"
#include "settings/Version.h"
#include "support/fakes/Pictures.h"
#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"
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

}  // namespace
}  // namespace qln
