// The session against nginx's RTMP module: a server that no one here wrote.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdlib>
#include <filesystem>

#include "SessionTestKit.h"
#include "net/rtmp/ClientHandshake.h"
#include "net/rtmpcore/Command.h"
#include "support/peers/NginxRtmp.h"

namespace qln::rtmp {
namespace {

using asio::ip::tcp;

// What a client handler does at the protocol level: "connect" once the handshake is done, the
// server's chunk size adopted (and announced) for writing, commands decoded.
class PeerClient {
 public:
  PeerClient(int port, std::string app, std::string tcUrl)
      : port_(port), app_(std::move(app)), tcUrl_(std::move(tcUrl)) {
    hooks->onOpened = [this](RtmpSession& s) {
      const AmfValue params = AmfValue::Object({
          {"app", AmfValue::String(app_)},
          {"flashVer", AmfValue::String("WIN 11,2,202,235")},
          {"tcUrl", AmfValue::String(tcUrl_)},
          {"objectEncoding", AmfValue::Integer(0)},
      });
      s.Write(MakeCommandMessage(MakeRequest("connect", 1, {}, params)));
    };
    hooks->onMessage = [this](RtmpSession& s, const RtmpMessage& m) {
      if (m.is(MessageType::SetChunkSize)) s.SetWriteChunkSize(ParseU32Payload(m));
      if (m.is(MessageType::CommandAmf0)) {
        std::lock_guard lock(hooks->mutex_);
        commands.push_back(DecodeCommand(m.payload));
        commandSizes.push_back(m.payload.size());
      }
    };
  }

  void Connect(std::unique_ptr<IClientHandshake> handshake) {
    tcp::socket socket(io_.io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                 static_cast<uint16_t>(port_)));
    session = RtmpSession::Create(std::make_shared<SocketByteStream<tcp::socket>>(std::move(socket)),
                                  std::move(handshake), hooks);
    session->Start();
  }

  // The first received command of that name (waits for it).
  std::optional<Command> WaitForCommand(const std::string& name, double id = -1) {
    std::optional<Command> found;
    hooks->WaitFor([&] {
      for (const auto& c : commands) {
        if (c.name == name && (id < 0 || c.transactionId == id)) {
          found = c;
          return true;
        }
      }
      return hooks->CountLocked("connectionClosed") > 0;
    });
    return found;
  }

  ~PeerClient() {
    if (session) {
      session->Close();
      hooks->WaitForEvent("connectionClosed");
    }
  }

  test::IoThread io_;  // first: the session must not outlive its io_context
  std::shared_ptr<test::RecordingHooks> hooks = std::make_shared<test::RecordingHooks>();
  std::shared_ptr<RtmpSession> session;
  std::vector<Command> commands;
  std::vector<size_t> commandSizes;

 private:
  int port_;
  std::string app_;
  std::string tcUrl_;
};

std::string Code(const Command& c) {
  const AmfValue* info = c.argument(0);
  return info && info->get("code") ? info->get("code")->asString() : "";
}

class RtmpSessionPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qln::test::NginxRtmp::Available()) GTEST_SKIP() << "nginx with the RTMP module missing";
  }
};

// Connects, creates a stream with a command longer than one 128-byte chunk (nginx resets a
// connection whose chunks it cannot frame) and publishes on it.
void ConnectCreateAndPublish(std::unique_ptr<IClientHandshake> handshake) {
  qln::test::NginxRtmp nginx;
  PeerClient client(nginx.port(), nginx.options().application, nginx.url());
  client.Connect(std::move(handshake));

  auto connected = client.WaitForCommand("_result", 1);
  ASSERT_TRUE(connected) << nginx.errorLog();
  EXPECT_EQ(Code(*connected), "NetConnection.Connect.Success");
  ASSERT_TRUE(connected->commandObject);  // the server's properties
  // nginx's answer is longer than 128 bytes: read whole only with its 4096-byte chunk size.
  EXPECT_GT(client.commandSizes.front(), 128u);
  EXPECT_EQ(client.session->writeChunkSize(), 4096u);

  client.session->Write(MakeCommandMessage(
      MakeRequest("createStream", 2, {AmfValue::String(std::string(1000, 'p'))})));
  auto created = client.WaitForCommand("_result", 2);
  ASSERT_TRUE(created) << nginx.errorLog();
  ASSERT_TRUE(created->argument(0) && created->argument(0)->isInteger());
  const auto streamId = static_cast<uint32_t>(created->argument(0)->asInteger());

  client.session->Write(MakeCommandMessage(
      MakeRequest("publish", 3, {AmfValue::String("peer"), AmfValue::String("live")}),
      (streamId - 1) * 5 + 4, streamId));
  auto status = client.WaitForCommand("onStatus");
  ASSERT_TRUE(status) << nginx.errorLog();
  EXPECT_EQ(Code(*status), "NetStream.Publish.Start");
  EXPECT_EQ(client.hooks->Count("handleException"), 0);
}

TEST_F(RtmpSessionPeerTest, PlainSessionConnectsCreatesAStreamAndPublishes) {
  ConnectCreateAndPublish(std::make_unique<test::StandInHandshake>());
}

TEST_F(RtmpSessionPeerTest, OurDigestHandshakeIsAcceptedByNginx) {
  ConnectCreateAndPublish(MakeOutboundHandshake(OutboundHandshake::kTypePlain));
}

// rtmpsrv (rtmpdump) speaks the encrypted handshake. It always binds 0.0.0.0:1935 and reads
// commands from its standard input, so the test runs itself a second time, next to it, inside
// a private network namespace; this variable marks the inner run.
constexpr const char* kInsideNamespace = "QLN_RTMPSRV_INSIDE";

void ConnectEncryptedToRtmpsrv() {
  ASSERT_TRUE(qln::test::WaitForTcpPort(1935, std::chrono::seconds(10)));
  auto handshake = std::make_unique<OutboundClientHandshake>(OutboundHandshake::kTypeEncrypted);
  // rtmpsrv takes a C1 whose version starts with 0x80 for another handshake variant and then
  // rejects C2; with a Flash Player-like version it runs the standard encrypted handshake.
  handshake->handshake().setClientVersionForTest({9, 0, 124, 2});
  PeerClient client(1935, "app", "rtmpe://127.0.0.1:1935/app");
  client.Connect(std::move(handshake));
  auto connected = client.WaitForCommand("_result", 1);
  ASSERT_TRUE(connected);
  EXPECT_EQ(Code(*connected), "NetConnection.Connect.Success");
  EXPECT_EQ(client.session->handshakeType(), 6);
  EXPECT_EQ(client.hooks->Count("handleException"), 0);
}

TEST(RtmpeSessionPeerTest, EncryptedSessionConnectsToRtmpsrv) {
  if (std::getenv(kInsideNamespace)) {
    ConnectEncryptedToRtmpsrv();
    return;
  }
  const std::string rtmpsrv = qln::test::FindProgram("rtmpsrv");
  const std::string unshare = qln::test::FindProgram("unshare");
  if (rtmpsrv.empty() || unshare.empty()) GTEST_SKIP() << "rtmpsrv or unshare missing";
  qln::test::TempDir dir;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string d = dir.path().string();
  // A fifo held open by the shell keeps rtmpsrv's input open without feeding it; both end
  // with the script.
  const std::string script =
      "ip link set lo up || exit 90\n"
      "mkfifo " + d + "/in\n"
      + rtmpsrv + " -z <" + d + "/in >" + d + "/srv.log 2>&1 &\n"
      "srv=$!\n"
      "exec 3>" + d + "/in\n"
      "env " + kInsideNamespace + "=1 " + self +
      " --gtest_filter=RtmpeSessionPeerTest.EncryptedSessionConnectsToRtmpsrv\n"
      "rc=$?\n"
      "kill $srv; wait $srv; exec 3>&-\n"
      "exit $rc\n";
  const auto result = qln::test::Run({unshare, "-n", "sh", "-c", script}, std::chrono::seconds(60));
  if (result.status == 90 || result.err.find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "no private network namespace here: " << result.err;
  }
  EXPECT_EQ(result.status, 0) << result.out << result.err << "\nrtmpsrv:\n"
                              << qln::test::ReadFile(dir / "srv.log");
}

}  // namespace
}  // namespace qln::rtmp
