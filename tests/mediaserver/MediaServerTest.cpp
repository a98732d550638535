// The stand-in driven by a client made of the program's own handshake and protocol core.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mediaserver/MediaServer.h"
#include "mediaserver/StandInFixture.h"
#include "support/fakes/TestEnv.h"

namespace qln::mediaserver::test {
namespace {

using namespace std::chrono_literals;
using rtmp::AmfValue;
using rtmp::OutboundHandshake;

// --- connect refusals --------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  const char* scriptLine;
  const char* code;
  const char* description;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, AnswersWithAnErrorThenCloses) {
  ServerOptions options;
  ParseScript(GetParam().scriptLine, options.script);
  MediaServer server(options);
  RtmpTestClient client(server.port());
  client.SendCommand("connect", 1, {}, ConnectParameters(server.port()));
  auto answer = client.NextCommand();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->command.name, "_error");
  EXPECT_EQ(answer->command.id(), 1);
  EXPECT_EQ(CodeOf(answer), GetParam().code);
  EXPECT_EQ(*Information(*answer).get("description"), AmfValue::String(GetParam().description));
  EXPECT_TRUE(client.ServerCloses());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Refusal,
    ::testing::Values(RefusalCase{"Code", "connect refuse -2", "NetConnection.Connect.Rejected", "ErrorCode:-2:refused"},
                      RefusalCase{"StatusAndReason", "connect refuse -99 NetConnection.Connect.Failed sharing in progress",
                                  "NetConnection.Connect.Failed", "ErrorCode:-99:sharing in progress"},
                      RefusalCase{"Verbatim", "connect error NetConnection.Connect.InvalidApp ErrorCode: -2",
                                  "NetConnection.Connect.InvalidApp", "ErrorCode: -2"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- other answers and silence -------------------------------------------------------------

// Silence is seen by what comes first: the answer to a later call.
TEST(StandInAnswers, SilentAndScriptedAnswersKeepTheirOrder) {
  ServerOptions options;
  ParseScript("version silent\nauthorize -1\nkeepalive false\n", options.script);
  MediaServer server(options);
  RtmpTestClient client(server.port());
  ASSERT_EQ(ConnectAndPublish(client, server.port()), 1u);

  client.SendCommand("GetServerVersion", 10, {});
  client.SendCommand("KeepAlivePlugin", 11, {});
  auto keepAlive = client.NextCommand();
  ASSERT_TRUE(keepAlive);
  EXPECT_EQ(keepAlive->command.id(), 11) << "GetServerVersion was answered";
  EXPECT_EQ(Information(*keepAlive), AmfValue::Boolean(false));

  client.SendCommand("RequestAuthorization", 0, {});
  auto authorization = client.NextCommand();
  ASSERT_TRUE(authorization);
  EXPECT_EQ(authorization->command.name, "onRequestAuthorization");
  EXPECT_EQ(authorization->command.arguments, (std::vector<AmfValue>{AmfValue::Integer(-1)}));

  Behaviour quiet = server.GetBehaviour();
  quiet.authorizationCode.reset();
  quiet.keepAlive = AmfValue::String("TRUE");
  server.SetBehaviour(quiet);
  client.SendCommand("RequestAuthorization", 0, {});
  client.SendCommand("KeepAlivePlugin", 12, {});
  auto next = client.NextCommand();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->command.id(), 12) << "RequestAuthorization was answered";
  EXPECT_EQ(Information(*next), AmfValue::String("TRUE"));

  // A call that waits for its answer gets one; the program's StopEvent does.
  client.SendCommand("StopEvent", 13, {});
  auto stopped = client.NextCommand();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->command.name, "_result");
  EXPECT_EQ(stopped->command.id(), 13);
}

// --- script steps ----------------------------------------------------------------------------

TEST(StandInScript, StepsSendServerCallsWithTheirArgumentTypes) {
  ServerOptions options;
  ParseScript(R"(
on connect once call RdcMouseEvent {x: 10, y: 20, event: "MOVE", altKeyState: "0"}
on publish wait 20 call AddRdUsers "12" "Alice"
on call ChangeScreenSize call onChangeScreenSize
on call StopEvent status NetStream.Unpublish.Success
on call CloseApp close
)", options.script);
  MediaServer server(options);
  RtmpTestClient client(server.port());
  client.SendCommand("connect", 1, {}, ConnectParameters(server.port()));
  auto answer = client.NextCommand();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->command.name, "_result");
  auto mouse = client.NextCommand();
  ASSERT_TRUE(mouse);
  EXPECT_EQ(mouse->command.name, "RdcMouseEvent");
  EXPECT_EQ(mouse->command.id(), 0);
  EXPECT_EQ(mouse->command.arguments,
            (std::vector<AmfValue>{AmfValue::Object({{"x", AmfValue::Integer(10)},
                                                     {"y", AmfValue::Integer(20)},
                                                     {"event", AmfValue::String("MOVE")},
                                                     {"altKeyState", AmfValue::String("0")}})}));

  client.SendCommand("createStream", 2, {});
  ASSERT_TRUE(client.NextCommand());
  client.SendCommand("publish", 3, {AmfValue::String("s1"), AmfValue::String("live")}, std::nullopt, 1);
  EXPECT_EQ(CodeOf(client.NextCommand()), "NetStream.Publish.Start");
  auto users = client.NextCommand();
  ASSERT_TRUE(users);
  EXPECT_EQ(users->command.name, "AddRdUsers");
  EXPECT_EQ(users->command.arguments, (std::vector<AmfValue>{AmfValue::String("12"), AmfValue::String("Alice")}));

  for (int round = 0; round < 2; ++round) {  // steps without "once" fire every time
    client.SendCommand("ChangeScreenSize", 0, {AmfValue::Integer(800), AmfValue::Integer(600)});
    auto confirmed = client.NextCommand();
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->command.name, "onChangeScreenSize");
    EXPECT_TRUE(confirmed->command.arguments.empty());
  }
  client.SendCommand("StopEvent", 0, {});
  auto status = client.NextCommand();
  EXPECT_EQ(CodeOf(status), "NetStream.Unpublish.Success");
  EXPECT_EQ(status->message.streamId, 1u);

  server.CallClient("StopPublish");
  auto stop = client.NextCommand();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->command.name, "StopPublish");

  client.SendCommand("CloseApp", 0, {});
  EXPECT_TRUE(client.ServerCloses());
  EXPECT_TRUE(server.WaitForClosed(1, 10s));
  EXPECT_EQ(server.OpenConnections(), 0u);
}

// --- robustness ------------------------------------------------------------------------------

struct MalformedCase {
  const char* name;
  std::optional<uint8_t> handshake;  // run a handshake of this type first
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Repeat(std::vector<uint8_t> head, size_t count, uint8_t fill) {
  head.insert(head.end(), count, fill);
  return head;
}

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, ClosesThatConnectionOnlyAndKeepsServing) {
  MediaServer server(ServerOptions{});
  {
    RtmpTestClient bad(server.port(), GetParam().handshake);
    bad.SendRaw(GetParam().bytes);
    EXPECT_TRUE(bad.ServerCloses());
  }
  EXPECT_TRUE(server.WaitForClosed(1, 10s));
  RtmpTestClient good(server.port());
  EXPECT_EQ(ConnectAndPublish(good, server.port()), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Malformed,
    ::testing::Values(
        // C0 of an unknown handshake type.
        MalformedCase{"HandshakeType", std::nullopt, Repeat({0x20}, 1536, 0)},
        // An encrypted handshake whose C1 carries no digest.
        MalformedCase{"EncryptedWithoutDigest", std::nullopt, Repeat({0x06}, 1536, 0x5A)},
        // A command message whose name is no AMF0 string.
        MalformedCase{"CommandName", OutboundHandshake::kTypePlain,
                      {0x03, 0, 0, 0, 0, 0, 4, 20, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        // An AMF0 string longer than its message.
        MalformedCase{"TruncatedString", OutboundHandshake::kTypePlain,
                      {0x03, 0, 0, 0, 0, 0, 5, 20, 0, 0, 0, 0, 0x02, 0x7F, 0xFF, 'a', 'b'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandInConnections, EachConnectionHasItsOwnStreamsAndFiles) {
  qln::test::TempDir dir;
  ServerOptions options;
  options.recordFolder = dir.path();
  MediaServer server(options);
  RtmpTestClient one(server.port()), two(server.port(), OutboundHandshake::kTypeEncrypted);
  ASSERT_EQ(ConnectAndPublish(one, server.port()), 1u);
  ASSERT_EQ(ConnectAndPublish(two, server.port()), 1u);
  for (RtmpTestClient* client : {&one, &two}) {
    ScreenCodecV2 codec(16, 16, 1);
    client->Send(VideoMessage(1, 0, codec.encode(Picture(16, 16, 1), true)));
  }
  ASSERT_TRUE(server.WaitForVideo(2, 10s));
  const auto files = server.VideoFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].connection, files[1].connection);
  EXPECT_NE(files[0].path, files[1].path);
}

}  // namespace
}  // namespace qln::mediaserver::test
