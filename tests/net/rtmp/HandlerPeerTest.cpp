// The client handler publishing Screen Video v2 to nginx's RTMP module, which records the stream;
// ffprobe and ffmpeg, which none of us wrote, then judge the recording.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <random>
#include <sstream>

#include "SessionTestKit.h"
#include "codec/ScreenCodecV2.h"
#include "net/rtmp/BaseRTMPClientHandler.h"
#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"
#include "support/peers/FfmpegDecode.h"
#include "support/peers/NginxRtmp.h"

namespace qln::rtmp {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

constexpr int kWidth = 96;  // 3 x 2 blocks of 32 pixels
constexpr int kHeight = 64;
constexpr int kFrames = 10;
constexpr uint32_t kFrameInterval = 40;  // ms

// Waits on a predicate over state guarded by one lock.
class Waiter {
 public:
  template <typename Fn>
  void Change(Fn&& fn) {
    {
      std::lock_guard lock(mutex);
      fn();
    }
    changed.notify_all();
  }
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }
  std::mutex mutex;
  std::condition_variable changed;
};

// The connector of a plain RTMP client: a TCP connection, then the digest handshake.
class TcpHandler final : public BaseRTMPClientHandler {
 public:
  explicit TcpHandler(asio::io_context& io) : io_(io) {}

  void messageSent(RtmpSession& session, const RtmpMessage& message) override {
    BaseRTMPClientHandler::messageSent(session, message);
    if (message.is(MessageType::Video)) waiter.Change([&] { ++videoWritten; });
  }
  void connectionClosed(RtmpSession& session) override {
    BaseRTMPClientHandler::connectionClosed(session);
    waiter.Change([&] { closed = true; });
  }

  Waiter waiter;
  int videoWritten = 0;
  bool closed = false;

 protected:
  void startConnector(const std::string& server, int32_t port) override {
    tcp::socket socket(io_);
    socket.connect(tcp::endpoint(asio::ip::make_address(server), static_cast<uint16_t>(port)));
    Attach(std::make_shared<SocketByteStream<tcp::socket>>(std::move(socket)),
           MakeOutboundHandshake(OutboundHandshake::kTypePlain));
  }

 private:
  asio::io_context& io_;
};

// Pictures where each frame after the first changes every pixel of one block, so that every
// frame carries blocks and what ffmpeg shows is exactly the picture.
std::vector<PicturePtr> Pictures() {
  std::mt19937 rng(7);
  auto first = std::make_shared<Pixels>(static_cast<size_t>(kWidth) * kHeight);
  for (auto& p : *first) p = rng() & 0xFFFFFF;
  std::vector<PicturePtr> out{first};
  for (int k = 1; k < kFrames; ++k) {
    auto next = std::make_shared<Pixels>(*out.back());
    const int block = k % 6;
    const int x0 = (block % 3) * 32;
    const int y0 = (block / 3) * 32;
    for (int y = y0; y < y0 + 32; ++y) {
      for (int x = x0; x < x0 + 32; ++x) (*next)[static_cast<size_t>(y) * kWidth + x] ^= 0x00A5C3u + k;
    }
    out.push_back(next);
  }
  return out;
}

std::vector<uint8_t> Bgr(const Pixels& picture) {
  std::vector<uint8_t> out;
  for (uint32_t p : picture) {
    out.push_back(static_cast<uint8_t>(p));
    out.push_back(static_cast<uint8_t>(p >> 8));
    out.push_back(static_cast<uint8_t>(p >> 16));
  }
  return out;
}

std::string Code(const std::vector<AmfValue>& args) {
  return !args.empty() && args[0].get("code") ? args[0].get("code")->asString() : "";
}

class HandlerPeerTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    if (!qln::test::NginxRtmp::Available()) GTEST_SKIP() << "nginx with the RTMP module missing";
    if (qln::test::FindProgram("ffprobe").empty()) GTEST_SKIP() << "ffprobe missing";
  }
};

TEST_P(HandlerPeerTest, PublishedScreenVideoIsRecordedAndDecodesToOurPictures) {
  const uint32_t firstTimestamp = GetParam();
  qln::test::NginxRtmp::Options options;
  options.record = true;
  qln::test::NginxRtmp nginx(options);

  test::IoThread io;  // before the handler: sessions must not outlive their io_context
  auto handler = std::make_shared<TcpHandler>(io.io);
  Waiter status;
  std::vector<std::string> codes;
  ServiceTable table;
  table.Add("onStatus", [&](const std::vector<AmfValue>& args) {
    status.Change([&] { codes.push_back(Code(args)); });
  });
  handler->setServiceProvider(std::move(table));

  Waiter answers;
  std::optional<PendingCall> connected;
  std::optional<PendingCall> created;
  handler->connect("127.0.0.1", nginx.port(),
                   AmfValue::Object({{"app", AmfValue::String(nginx.options().application)},
                                     {"tcUrl", AmfValue::String(nginx.url())}}),
                   MakePendingCallback([&](const PendingCall& c) {
                     answers.Change([&] { connected = c; });
                   }));
  ASSERT_TRUE(answers.WaitFor([&] { return connected.has_value(); })) << nginx.errorLog();
  ASSERT_TRUE(connected->result);
  ASSERT_EQ(connected->result->get("code")->asString(), "NetConnection.Connect.Success");

  handler->createStream(MakePendingCallback([&](const PendingCall& c) {
    answers.Change([&] { created = c; });
  }));
  ASSERT_TRUE(answers.WaitFor([&] { return created.has_value(); })) << nginx.errorLog();
  ASSERT_TRUE(created->result && created->result->isInteger());
  const int32_t streamId = created->result->asInteger();
  ASSERT_TRUE(handler->hasStream(streamId));

  handler->publish(streamId, "screen", "live", nullptr);
  ASSERT_TRUE(status.WaitFor([&] {
    return std::find(codes.begin(), codes.end(), "NetStream.Publish.Start") != codes.end();
  })) << nginx.errorLog();

  // Paced as the send queue paces: the next frame only when nothing is pending.
  const auto pictures = Pictures();
  ScreenCodecV2 encoder(kWidth, kHeight, 1);
  encoder.SetQuality24bits();
  for (int k = 0; k < kFrames; ++k) {
    const FrameSV2 frame = encoder.encode(pictures[k], k == 0);
    ASSERT_TRUE(handler->waiter.WaitFor([&] { return handler->getPendingVideoMessages(streamId) == 0; }));
    RtmpMessage video;
    video.typeId = static_cast<uint8_t>(MessageType::Video);
    video.timestamp = firstTimestamp + kFrameInterval * static_cast<uint32_t>(k);
    video.payload = *frame.Data();
    handler->publishStreamData(streamId, std::move(video));
  }
  ASSERT_TRUE(handler->waiter.WaitFor([&] { return handler->videoWritten == kFrames; }));
  handler->unpublish(streamId);
  handler->disconnect();  // nginx finishes the recording when the connection ends
  ASSERT_TRUE(handler->waiter.WaitFor([&] { return handler->closed; }));
  EXPECT_EQ(handler->getPendingVideoMessages(streamId), 0);

  const std::string recording = (nginx.recordPath() / "screen.flv").string();
  qln::test::RunResult probe;
  // nginx may still be writing the recording's last frames.
  qln::test::WaitUntil(
      [&] {
        probe = qln::test::Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                "-show_entries", "stream=codec_name,nb_read_frames", "-of", "default=nw=1",
                                recording},
                               30s);
        return probe.out.find("nb_read_frames=" + std::to_string(kFrames)) != std::string::npos;
      },
      30s, 100ms);
  EXPECT_EQ(probe.out, "codec_name=flashsv2\nnb_read_frames=" + std::to_string(kFrames) + "\n")
      << probe.err << nginx.errorLog();

  // Timestamps across the 24-bit boundary arrive in order, one frame interval apart (nginx
  // records them from the first frame on, so only the steps show what it read).
  const auto packets = qln::test::Run({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                  "-show_entries", "packet=pts", "-of", "csv=p=0", recording},
                                 30s);
  std::istringstream lines(packets.out);
  std::vector<int64_t> pts;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) pts.push_back(std::stoll(line));
  }
  ASSERT_EQ(pts.size(), static_cast<size_t>(kFrames)) << packets.out << packets.err;
  for (size_t i = 1; i < pts.size(); ++i) {
    EXPECT_EQ(pts[i] - pts[i - 1], kFrameInterval) << "packet " << i << ": " << packets.out;
  }

  const qln::test::DecodedVideo decoded = qln::test::FfmpegDecodeBgr24(recording, kWidth, kHeight);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(kFrames));
  for (int k = 0; k < kFrames; ++k) {
    EXPECT_TRUE(decoded.frames[k] == Bgr(*pictures[k])) << "frame " << k;
  }
}

// From zero; just below the 24-bit field's limit, so that the stream crosses it by deltas; and
// beyond it, so that the first header and its continuation chunks carry extended timestamps.
INSTANTIATE_TEST_SUITE_P(Timestamps, HandlerPeerTest,
                         ::testing::Values(0u, kExtendedTimestamp - 2 * kFrameInterval - 10,
                                           kExtendedTimestamp + 100));

}  // namespace
}  // namespace qln::rtmp
