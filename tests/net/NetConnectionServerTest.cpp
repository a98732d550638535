// The connection through real sockets to the media-server stand-in: a whole session, a refusal
// and a server that drops the connection.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include <asio/ip/tcp.hpp>

#include "logger/QlnLogger.h"
#include "mediaserver/MediaServer.h"
#include "net/NetConnection.h"
#include "net/RecordingListener.h"
#include "net/ReleaseConnection.h"
#include "net/rtmp/BaseRTMPClientHandler.h"
#include "net/rtmp/RTMPClient.h"
#include "net/rtmp/SessionTestKit.h"
#include "support/fakes/CapturedLog.h"
#include "support/fakes/FakeTimerService.h"
#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"

namespace qln {
namespace {

using asio::ip::tcp;
using mediaserver::MediaServer;
using rtmp::AmfValue;
using namespace std::chrono_literals;

// Plain RTMP over TCP with the program's handshake.
class TcpClient final : public rtmp::BaseRTMPClientHandler {
 public:
  explicit TcpClient(asio::io_context& io, rtmp::RtmpSession::Options session = {})
      : io_(io), session_(session) {}

 protected:
  void startConnector(const std::string& server, int32_t port) override {
    try {
      tcp::socket socket(io_);
      socket.connect(tcp::endpoint(asio::ip::make_address(server), static_cast<uint16_t>(port)));
      Attach(std::make_shared<rtmp::SocketByteStream<tcp::socket>>(std::move(socket)),
             rtmp::MakeOutboundHandshake(rtmp::OutboundHandshake::kTypePlain), session_);
    } catch (...) {
      handleException(std::current_exception());
    }
  }

 private:
  asio::io_context& io_;
  rtmp::RtmpSession::Options session_;
};

class NetConnectionServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    test::ReleaseConnection(connection_);
    timers_->Clear();
  }

  // Through the test's plain client, or through the given transports.
  void Start(MediaServer& server, std::optional<rtmp::ClientFactory> clients = std::nullopt,
             rtmp::RtmpSession::Options session = {}) {
    Options options("Linux");
    options.SetProtocol("rtmp");
    options.SetDomaine("127.0.0.1");
    options.SetPort(std::to_string(server.port()));
    options.SetRoomPath("room");
    options.SetStreamName(streamName_);
    auto plain = [this, session](bool) { return std::make_shared<TcpClient>(io_.io, session); };
    if (!clients) clients = rtmp::ClientFactory{plain, plain, plain, plain};
    connection_ = NetConnection::Create(options, listener_, {*clients, timers_, nullptr});
    connection_->Start();
  }

  std::string streamName_ = "s1";
  rtmp::test::IoThread io_;
  std::shared_ptr<test::RecordingListener> listener_ = std::make_shared<test::RecordingListener>();
  std::shared_ptr<test::FakeTimerService> timers_ = std::make_shared<test::FakeTimerService>();
  std::shared_ptr<NetConnection> connection_;
};

TEST_F(NetConnectionServerTest, AuthorizedPublishedSharedAndStopped) {
  MediaServer server({});
  Start(server);
  ASSERT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnRequestAuthorization"});
  EXPECT_EQ(connection_->ServerVersion(), "8.0.0.0");
  timers_->Advance(0ms);
  EXPECT_TRUE(server.WaitForCall("KeepAlivePlugin", 10s));

  connection_->StartPublish();
  connection_->SendStartEvent(64, 48);
  ASSERT_EQ(listener_->WaitFor(2).back(), "OnPublishStart");
  connection_->SendVideoMsg(CaptureEvent{FrameSV2({0x16, 0, 0x40, 0, 0x30, 0}, true), 40});
  EXPECT_TRUE(server.WaitForVideo(1, 10s));

  server.CallClient("AddRdUsers", {AmfValue::String("12"), AmfValue::String("Alice")});
  ASSERT_EQ(listener_->WaitFor(3).back(), "OnAddUsers 12 Alice");

  // The unpublish is confirmed by a status, the stop by its answer.
  connection_->SendStopEvent(false);
  EXPECT_EQ(listener_->WaitFor(5),
            (std::vector<std::string>{"OnRequestAuthorization", "OnPublishStart",
                                      "OnAddUsers 12 Alice", "OnPublishStop",
                                      "OnStopEventCallBack"}));
  const auto start = server.WaitForCall("StartEvent", 10s);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->Text(), "call StartEvent [Integer 64, Integer 48]");
  connection_->Close();
  EXPECT_TRUE(server.WaitForClosed(1, 10s));
  EXPECT_EQ(listener_->Events().size(), 5u);
}

TEST_F(NetConnectionServerTest, ProgramsPlainTransportPublishes) {
  MediaServer server({});
  Start(server, rtmp::DefaultClientFactory());
  ASSERT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnRequestAuthorization"});
  connection_->StartPublish();
  ASSERT_EQ(listener_->WaitFor(2).back(), "OnPublishStart");
  connection_->SendVideoMsg(CaptureEvent{FrameSV2({0x16, 0, 0x40, 0, 0x30, 0}, true), 40});
  EXPECT_TRUE(server.WaitForVideo(1, 10s));
  connection_->Close();
  EXPECT_TRUE(server.WaitForClosed(1, 10s));
}

TEST_F(NetConnectionServerTest, StopEventJustBeforeTheCloseStillReachesTheServer) {
  MediaServer server({});
  Start(server, rtmp::DefaultClientFactory());
  ASSERT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnRequestAuthorization"});
  connection_->StartPublish();
  ASSERT_EQ(listener_->WaitFor(2).back(), "OnPublishStart");
  // Large frames keep the socket busy, so the stop is still queued when the close comes.
  std::vector<uint8_t> frame(256 * 1024, 0);
  const std::vector<uint8_t> header = {0x16, 0, 0x40, 0, 0x30, 0};
  std::copy(header.begin(), header.end(), frame.begin());
  for (uint32_t i = 0; i < 8; ++i) {
    connection_->SendVideoMsg(CaptureEvent{FrameSV2(frame, true), 40 + 40 * static_cast<int64_t>(i)});
  }
  connection_->SendStopEvent(true);
  connection_->Close();
  EXPECT_TRUE(server.WaitForCall("StopEvent", 10s));
  EXPECT_TRUE(server.WaitForClosed(1, 10s));
}

TEST_F(NetConnectionServerTest, RefusalCarriesItsErrorCode) {
  mediaserver::ServerOptions options;
  options.script.behaviour.connect = mediaserver::ConnectAnswer::Refuse(-2);
  MediaServer server(options);
  Start(server);
  EXPECT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnDisconnect -2"});
}

TEST_F(NetConnectionServerTest, ServerDroppingTheConnectionIsADisconnect) {
  mediaserver::ServerOptions options;
  options.script.steps.push_back(
      mediaserver::On(mediaserver::Trigger::Kind::kPublish, mediaserver::Action::Close(), 100ms));
  MediaServer server(options);
  Start(server);
  ASSERT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnRequestAuthorization"});
  connection_->StartPublish();
  EXPECT_EQ(listener_->WaitFor(3),
            (std::vector<std::string>{"OnRequestAuthorization", "OnPublishStart", "OnDisconnect 0"}));
}

// The close lets queued writes go out, but waits for them no longer than its bound in all,
// even when the server has stopped reading (on the tunnel: stopped answering its requests).
TEST_F(NetConnectionServerTest, CloseWaitsNoLongerThanItsBoundInAll) {
  using Maker = std::function<std::shared_ptr<rtmp::BaseRTMPClientHandler>(bool)>;
  const std::vector<std::pair<const char*, Maker>> transports = {
      {"rtmp",
       [](bool useProxy) {
         rtmp::RTMPClient::Settings settings;
         settings.closeTimeout = 1500ms;
         return std::make_shared<rtmp::RTMPClient>("rtmp", useProxy, settings);
       }},
      {"rtmpt",
       [](bool useProxy) {
         rtmp::RTMPClient::Settings settings;
         settings.closeTimeout = 1500ms;
         return std::make_shared<rtmp::RTMPClient>("rtmpt", useProxy, settings);
       }},
  };
  for (const auto& [name, make] : transports) {
    SCOPED_TRACE(name);
    mediaserver::ServerOptions options;
    options.script.steps.push_back(
        mediaserver::On(mediaserver::Trigger::Kind::kPublish, mediaserver::Action::Freeze(), 200ms));
    MediaServer server(options);
    listener_ = std::make_shared<test::RecordingListener>();
    Start(server, rtmp::ClientFactory{make, make, make, make});
    ASSERT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnRequestAuthorization"});
    connection_->StartPublish();
    ASSERT_EQ(listener_->WaitFor(2).back(), "OnPublishStart");
    // Frozen now: the server neither reads nor answers any more.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          for (const auto& line : server.LogLines()) {
            if (line.find("frozen by the script") != std::string::npos) return true;
          }
          return false;
        },
        20s));
    std::vector<uint8_t> frame(1024 * 1024, 0x5A);
    // More than loopback socket buffers take in.
    for (int i = 0; i < 32; ++i) {
      connection_->SendVideoMsg(CaptureEvent{FrameSV2(frame, true), 40 * (i + 1)});
    }
    const auto asked = std::chrono::steady_clock::now();
    connection_->Close();
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(took, 400ms);   // the queued frames were given their time
    EXPECT_LT(took, 2200ms);  // and no more than the bound
    test::ReleaseConnection(connection_);
  }
}

// A server that hangs (its process stopped, or a path that drops without a reset) sends no
// close: only the connection's liveness check notices it.
TEST_F(NetConnectionServerTest, ServerThatHangsIsADisconnectWithinTheLivenessLimit) {
  mediaserver::ServerOptions options;
  options.script.steps.push_back(
      mediaserver::On(mediaserver::Trigger::Kind::kPublish, mediaserver::Action::Freeze(), 200ms));
  MediaServer server(options);
  rtmp::RtmpSession::Options session;
  session.pingInterval = 100ms;
  session.maxInactivity = 1000ms;
  Start(server, std::nullopt, session);
  ASSERT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnRequestAuthorization"});
  // Taken before the server's last answer can arrive, so the limit is measured from no later
  // than the client's own record of it.
  const auto beforeLastAnswer = std::chrono::steady_clock::now();
  connection_->StartPublish();
  ASSERT_EQ(listener_->WaitFor(2).back(), "OnPublishStart");
  // Sharing goes on as usual until the limit.
  connection_->SendVideoMsg(CaptureEvent{FrameSV2({0x16, 0, 0x40, 0, 0x30, 0}, true), 40});
  EXPECT_EQ(listener_->WaitFor(3),
            (std::vector<std::string>{"OnRequestAuthorization", "OnPublishStart", "OnDisconnect 0"}));
  EXPECT_GE(std::chrono::steady_clock::now() - beforeLastAnswer, 1000ms);
}

// The server answers the liveness pings of a quiet sharing: each answer is taken silently,
// with its round trip at debug, never as a warning.
TEST_F(NetConnectionServerTest, AnswersToOurPingsAreTakenSilently) {
  MediaServer server({});
  rtmp::RtmpSession::Options session;
  session.pingInterval = 100ms;
  test::CapturedLog log;
  Start(server, std::nullopt, session);
  ASSERT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnRequestAuthorization"});
  connection_->StartPublish();
  ASSERT_EQ(listener_->WaitFor(2).back(), "OnPublishStart");
  // Nothing is sent from here on: the session pings every interval.
  EXPECT_TRUE(test::WaitUntil(
      [&] { return log.LinesWith("DEBUG Ping answered, round trip ").size() >= 5; }, 30s));
  EXPECT_EQ(log.LinesWith("Unhandled ping").size(), 0u);
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find(" WARN "), std::string::npos) << line;
  }
  EXPECT_EQ(listener_->Events().size(), 2u);
}

// A link's field and a participant's name come from outside: each stays on its one log line,
// a line feed written as "\n" and a right-to-left override as "\u202e", whichever line logs
// them.
TEST_F(NetConnectionServerTest, OutsideTextsCannotForgeOrReorderLogLines) {
  test::TempDir temp;
  const std::string file = QlnLogger::initMainAppender("forged", temp.path(), 1 << 20);
  const std::string forged = "2026-01-01 00:00:00,000 [main] ERROR QlnApp - forged";
  streamName_ = "s1\n" + forged;
  MediaServer server({});
  Start(server);
  ASSERT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnRequestAuthorization"});
  connection_->StartPublish();
  ASSERT_EQ(listener_->WaitFor(2).back(), "OnPublishStart");
  server.CallClient("AddRdUsers", {AmfValue::String("12"), AmfValue::String("Alice\u202Eevil")});
  ASSERT_EQ(listener_->WaitFor(3).back(), "OnAddUsers 12 Alice\u202Eevil");
  QlnLogger::Flush();
  const std::string text = test::ReadFile(file);
  QlnLogger::ResetMainAppender();
  EXPECT_EQ(text.find("\u202E"), std::string::npos);
  std::istringstream lines(text);
  size_t publishLines = 0;
  size_t nameLines = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind(forged, 0), 0u) << line;
    if (line.find("publish - stream id: 1, name: s1\\n" + forged + ", mode: live") !=
        std::string::npos) {
      ++publishLines;
    }
    if (line.find("Alice\\u202eevil") != std::string::npos) ++nameLines;
  }
  EXPECT_EQ(publishLines, 1u);
  EXPECT_GE(nameLines, 1u);
}

}  // namespace
}  // namespace qln
