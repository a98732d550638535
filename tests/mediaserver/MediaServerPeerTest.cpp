// The stand-in against clients and decoders that none of us wrote (ffmpeg, rtmpdump), and as the
// program that scripts start; our own handshake and codec drive the full exchange, and ffmpeg
// judges the recording.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mediaserver/FlvWriter.h"
#include "mediaserver/MediaServer.h"
#include "mediaserver/StandInFixture.h"
#include "net/rtmp/HandshakeDigest.h"
#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"
#include "support/peers/FfmpegDecode.h"

namespace qln::mediaserver::test {
namespace {

using namespace std::chrono_literals;
using rtmp::AmfValue;
using rtmp::MessageType;
using rtmp::OutboundHandshake;
namespace hs = rtmp::handshake;

std::vector<std::string> Names(const std::vector<ReceivedCall>& calls) {
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.name);
  return names;
}

// Frames of our encoder (24-bit, so that decoded pictures equal the grabbed ones).
struct EncodedStream {
  std::vector<FrameSV2> frames;
  std::vector<std::vector<uint8_t>> pictures;  // bgr24, as ffmpeg decodes
};

EncodedStream Encode(int w, int h, int count) {
  ScreenCodecV2 codec(w, h, 1);
  codec.SetQuality24bits();
  EncodedStream out;
  PicturePtr picture = Picture(w, h, static_cast<uint32_t>(w * h));
  for (int n = 0; n < count; ++n) {
    out.frames.push_back(codec.encode(picture, false));
    out.pictures.push_back(Bgr(*picture));
    picture = Painted(picture, w, 0, 0, 32, 16, 0x102030u * static_cast<uint32_t>(n + 1));
  }
  return out;
}

struct ExchangeCase {
  const char* name;
  uint8_t handshakeType;
  std::optional<hs::Scheme> serverScheme;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class Exchange : public ::testing::TestWithParam<ExchangeCase> {};

// The program's whole conversation: connect, version, authorization, keep-alive, stream,
// publish, a call with integers, video in two picture sizes, unpublish.
TEST_P(Exchange, AnswersEveryCallAndRecordsCallsAndVideo) {
  const ExchangeCase& param = GetParam();
  qln::test::TempDir dir;
  ServerOptions options;
  options.recordFolder = dir / "rec";
  options.logFile = dir / "calls.log";
  options.script.behaviour.handshakeScheme = param.serverScheme;
  MediaServer server(options);

  RtmpTestClient client(server.port(), param.handshakeType);
  const hs::Packet s1(client.serverHandshake().data(), hs::kPacketSize);
  const hs::Scheme expectedScheme = param.serverScheme.value_or(hs::Scheme::kZero);  // ours writes 0
  EXPECT_TRUE(hs::HasValidDigest(s1, expectedScheme, hs::ServerKeyPrefix()));
  const hs::Packet c1(client.clientC0C1().data() + 1, hs::kPacketSize);
  const hs::Packet s2(client.serverHandshake().data() + hs::kPacketSize, hs::kPacketSize);
  hs::Sha256Digest c1Digest{};
  std::copy_n(c1.begin() + hs::DigestOffset(hs::Scheme::kZero, c1), c1Digest.size(), c1Digest.begin());
  const hs::Sha256Digest signature = hs::Signature(s2, hs::ServerFullKey(), c1Digest);
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), s2.begin() + hs::kSignedLength)) << "S2 not signed";

  client.SendCommand("connect", 1, {}, ConnectParameters(server.port()));
  auto connected = client.NextCommand();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->command.name, "_result");
  EXPECT_EQ(connected->command.id(), 1);
  EXPECT_EQ(CodeOf(connected), "NetConnection.Connect.Success");
  ASSERT_TRUE(Information(*connected).get("clientid"));
  EXPECT_TRUE(Information(*connected).get("clientid")->isInteger());
  // Window, bandwidth and chunk size come first, as from real servers.
  std::vector<uint8_t> controlTypes;
  for (const auto& m : client.skipped()) controlTypes.push_back(m.typeId);
  EXPECT_EQ(controlTypes, (std::vector<uint8_t>{5, 6, 1}));

  client.SendCommand("GetServerVersion", 2, {});
  auto version = client.NextCommand();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->command.id(), 2);
  EXPECT_EQ(Information(*version), AmfValue::String("8.0.0.0"));

  client.SendCommand("RequestAuthorization", 3, {});
  auto authorization = client.NextCommand();
  if (authorization && authorization->command.name == "_result") authorization = client.NextCommand();
  ASSERT_TRUE(authorization);
  EXPECT_EQ(authorization->command.name, "onRequestAuthorization");
  EXPECT_EQ(authorization->command.arguments, (std::vector<AmfValue>{AmfValue::Integer(0)}));

  client.SendCommand("KeepAlivePlugin", 4, {});
  auto keepAlive = client.NextCommand();
  ASSERT_TRUE(keepAlive);
  EXPECT_EQ(Information(*keepAlive), AmfValue::Boolean(true));

  client.SendCommand("createStream", 5, {});
  auto created = client.NextCommand();
  ASSERT_TRUE(created);
  EXPECT_EQ(Information(*created), AmfValue::Integer(1));
  client.SendCommand("publish", 6, {AmfValue::String("s1"), AmfValue::String("live")}, std::nullopt, 1);
  auto published = client.NextCommand();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->command.name, "onStatus");
  EXPECT_EQ(published->message.streamId, 1u);
  EXPECT_EQ(CodeOf(published), "NetStream.Publish.Start");

  client.SendCommand("StartEvent", 7, {AmfValue::Integer(64), AmfValue::Integer(48)});
  // Our chunk size and window are the client's to choose; frames span several chunks.
  client.SetChunkSize(1000);
  client.Send(rtmp::MakeWindowAckSize(4096));

  struct Sent {
    int width, height;
    std::vector<uint32_t> timestamps;
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<std::vector<uint8_t>> pictures;  // bgr24
  };
  std::vector<Sent> sent;
  uint32_t timestamp = 0;
  for (auto [w, h] : {std::pair{64, 48}, std::pair{40, 30}}) {
    ScreenCodecV2 codec(w, h, 1);
    codec.SetQuality24bits();
    const PicturePtr first = Picture(w, h, static_cast<uint32_t>(w));
    const PicturePtr second = Painted(first, w, 0, 0, 32, 16, 0x123456);
    Sent s{w, h, {}, {}, {}};
    for (const PicturePtr& picture : {first, second}) {
      const FrameSV2 frame = codec.encode(picture, false);
      client.Send(VideoMessage(1, timestamp, frame));
      s.timestamps.push_back(timestamp);
      s.bodies.push_back(*frame.Data());
      s.pictures.push_back(Bgr(*picture));
      timestamp += 66;
    }
    sent.push_back(std::move(s));
  }
  EXPECT_TRUE(client.NextOfType(MessageType::Acknowledgement)) << "no acknowledgement for our window";

  client.SendCommand("publish", 0, {AmfValue::Boolean(false)}, std::nullopt, 1);
  auto unpublished = client.NextCommand();
  while (unpublished && unpublished->command.name == "_result") unpublished = client.NextCommand();
  EXPECT_EQ(CodeOf(unpublished), "NetStream.Unpublish.Success");
  ASSERT_TRUE(server.WaitForVideo(4, 10s));

  const auto calls = server.Calls();
  EXPECT_EQ(Names(calls), (std::vector<std::string>{"connect", "GetServerVersion", "RequestAuthorization",
                                                    "KeepAlivePlugin", "createStream", "publish", "StartEvent",
                                                    "publish"}));
  ASSERT_TRUE(calls[0].commandObject);
  EXPECT_EQ(*calls[0].commandObject->get("corvelUserId"), AmfValue::String("42"));
  EXPECT_EQ(calls[6].Text(), "call StartEvent [Integer 64, Integer 48]");
  EXPECT_EQ(calls[5].Text(), "call publish [String \"s1\", String \"live\"] stream 1");
  server.Stop();
  EXPECT_NE(qln::test::ReadFile(options.logFile).find("c1 call StartEvent [Integer 64, Integer 48]\n"),
            std::string::npos);

  const auto files = server.VideoFiles();
  ASSERT_EQ(files.size(), sent.size());
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(files[f].path.string());
    EXPECT_EQ(files[f].path.filename().string(), "video-" + std::to_string(sent[f].width) + "x" +
                                                     std::to_string(sent[f].height) + "-" +
                                                     std::to_string(f + 1) + ".flv");
    const auto tags = ReadFlvTags(files[f].path);
    ASSERT_EQ(tags.size(), sent[f].bodies.size());
    for (size_t t = 0; t < tags.size(); ++t) {
      EXPECT_EQ(tags[t].type, 9);
      EXPECT_EQ(tags[t].timestamp, sent[f].timestamps[t]);
      EXPECT_TRUE(tags[t].body == sent[f].bodies[t]) << "tag " << t << " differs from what was sent";
    }
    const auto decoded = qln::test::FfmpegDecodeBgr24(files[f].path.string(), sent[f].width, sent[f].height);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_TRUE(decoded.frames == sent[f].pictures);
  }
}

INSTANTIATE_TEST_SUITE_P(Handshakes, Exchange,
                         ::testing::Values(ExchangeCase{"Plain", OutboundHandshake::kTypePlain, std::nullopt},
                                           ExchangeCase{"Encrypted", OutboundHandshake::kTypeEncrypted, std::nullopt},
                                           ExchangeCase{"EncryptedScheme1", OutboundHandshake::kTypeEncrypted,
                                                        hs::Scheme::kOne}),
                         [](const auto& info) { return std::string(info.param.name); });


// --- ffmpeg publishing ---------------------------------------------------------------------

TEST(StandInWithFfmpeg, RecordsWhatFfmpegPublishesAndFfmpegDecodesIt) {
  const std::string ffmpeg = qln::test::FindProgram("ffmpeg");
  if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  qln::test::TempDir dir;
  const EncodedStream stream = Encode(64, 48, 4);
  FlvWriter source;
  for (size_t n = 0; n < stream.frames.size(); ++n) {
    source.AddVideoTag(static_cast<uint32_t>(n * 100), *stream.frames[n].Data());
  }
  source.Save(dir / "small.flv");

  ServerOptions options;
  options.recordFolder = dir / "rec";
  MediaServer server(options);
  const auto run = qln::test::Run({ffmpeg, "-v", "error", "-re", "-i", (dir / "small.flv").string(), "-c", "copy",
                                   "-f", "flv", server.Url("app/stream")},
                                  60s);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(server.WaitForClosed(1, 20s));

  const auto calls = server.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].name, "connect");
  ASSERT_FALSE(server.Calls("publish").empty());
  EXPECT_EQ(server.Calls("publish")[0].Text(), "call publish [String \"stream\", String \"live\"] stream 1");
  const auto files = server.VideoFiles();
  ASSERT_EQ(files.size(), 1u);
  const auto tags = ReadFlvTags(files[0].path);
  ASSERT_EQ(tags.size(), stream.frames.size());
  for (size_t n = 0; n < tags.size(); ++n) EXPECT_TRUE(tags[n].body == *stream.frames[n].Data()) << "frame " << n;
  const auto decoded = qln::test::FfmpegDecodeBgr24(files[0].path.string(), 64, 48);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_TRUE(decoded.frames == stream.pictures);
}

// --- rtmpdump connecting -------------------------------------------------------------------

class StandInWithRtmpdump : public ::testing::TestWithParam<const char*> {};

// rtmpdump checks our S1 digest and S2 signature and, for rtmpe, decrypts with the keys of our
// Diffie-Hellman key; only then does it send its commands, which come to "play" (not served).
TEST_P(StandInWithRtmpdump, HandshakesAndConnects) {
  const std::string rtmpdump = qln::test::FindProgram("rtmpdump");
  if (rtmpdump.empty()) GTEST_SKIP() << "rtmpdump is not installed";
  qln::test::TempDir dir;
  MediaServer server(ServerOptions{});
  qln::test::Subprocess client({{rtmpdump, "-r", server.Url("app/stream", GetParam()), "-o", "/dev/null"},
                                {},
                                dir / "out",
                                dir / "err",
                                {},
                                {}});
  const auto play = server.WaitForCall("play", 30s);
  ASSERT_TRUE(play) << qln::test::ReadFile(dir / "err");
  EXPECT_EQ(Names(server.Calls()), (std::vector<std::string>{"connect", "createStream", "play"}));
  const auto connect = server.Calls("connect").at(0);
  ASSERT_TRUE(connect.commandObject);
  EXPECT_EQ(*connect.commandObject->get("app"), AmfValue::String("app"));
}

INSTANTIATE_TEST_SUITE_P(Schemes, StandInWithRtmpdump, ::testing::Values("rtmp", "rtmpe"));

// --- the program -----------------------------------------------------------------------------

// The first line of the program's output, once it is there.
std::string FirstLine(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  std::string line;
  qln::test::WaitUntil(
      [&] {
        const std::string text = qln::test::ReadFile(path);
        const auto end = text.find('\n');
        if (end != std::string::npos) line = text.substr(0, end);
        return end != std::string::npos;
      },
      timeout, 20ms);
  return line;
}

TEST(StandInProgram, ServesAScriptAndFlushesItsFilesOnSigterm) {
  qln::test::TempDir dir;
  qln::test::WriteFile(dir / "script.txt", "authorize -1\non publish call AddRdUsers \"7\" \"Bob\"\n");
  qln::test::Subprocess program({{QLN_MEDIASERVER_PROGRAM, "--record", (dir / "rec").string(), "--script",
                                  (dir / "script.txt").string(), "--set", "version 7.0.0.0"},
                                 {},
                                 dir / "out",
                                 dir / "err",
                                 {},
                                 {}});
  const std::string first = FirstLine(dir / "out", 20s);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, std::regex("listening 127\\.0\\.0\\.1:([0-9]+)")))
      << first << qln::test::ReadFile(dir / "err");
  const int port = std::stoi(match[1]);

  {
    RtmpTestClient client(port);
    ASSERT_EQ(ConnectAndPublish(client, port), 1u);
    const auto users = client.NextCommand();
    ASSERT_TRUE(users);
    EXPECT_EQ(users->command.name, "AddRdUsers");
    EXPECT_EQ(users->command.arguments, (std::vector<AmfValue>{AmfValue::String("7"), AmfValue::String("Bob")}));
    client.SendCommand("GetServerVersion", 4, {});
    const auto version = client.NextCommand();
    ASSERT_TRUE(version);
    EXPECT_EQ(Information(*version), AmfValue::String("7.0.0.0"));
    client.SendCommand("RequestAuthorization", 0, {});
    const auto authorization = client.NextCommand();
    ASSERT_TRUE(authorization);
    EXPECT_EQ(authorization->command.arguments, (std::vector<AmfValue>{AmfValue::Integer(-1)}));

    const EncodedStream stream = Encode(40, 30, 2);
    for (size_t n = 0; n < stream.frames.size(); ++n) {
      client.Send(VideoMessage(1, static_cast<uint32_t>(n * 100), stream.frames[n]));
    }
    // The last call after the frames: once it is in the log, the frames are in the file.
    client.SendCommand("StopEvent", 5, {});
    ASSERT_TRUE(client.NextCommand());
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20s), 0);
  const std::string out = qln::test::ReadFile(dir / "out");
  EXPECT_NE(out.find("recorded " + (dir / "rec" / "video-40x30-1.flv").string() + " 40x30 2 frames\nstopped\n"),
            std::string::npos)
      << out;
  const std::string log = qln::test::ReadFile(dir / "rec" / "calls.log");
  EXPECT_NE(log.find("c1 call StopEvent []\n"), std::string::npos) << log;
  const auto decoded = qln::test::FfmpegDecodeBgr24((dir / "rec" / "video-40x30-1.flv").string(), 40, 30);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.frames.size(), 2u);
}

}  // namespace
}  // namespace qln::mediaserver::test
