// The connection's publishing path into a server that none of us wrote: nginx with its RTMP
// module records what NetConnection publishes, and ffmpeg must decode our pictures from it.
// nginx answers none of the conferencing calls, so the test stands in for the authorization
// and starts the publish itself once connected; this keeps the stand-in's idea of the
// protocol honest.
#include <gtest/gtest.h>

#include "codec/ScreenCodecV2.h"
#include "net/NetConnection.h"
#include "net/RecordingListener.h"
#include "support/fakes/FakeTimerService.h"
#include "support/fakes/Pictures.h"
#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"
#include "support/peers/FfmpegDecode.h"
#include "support/peers/NginxRtmp.h"

namespace qln {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFrames = 4;
constexpr auto kWait = 20s;

TEST(NginxPublishTest, NginxRecordsWhatTheConnectionPublishes) {
  if (!test::NginxRtmp::Available()) GTEST_SKIP() << "nginx with the RTMP module missing";
  if (test::FindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg missing";
  test::NginxRtmp::Options nginxOptions;
  nginxOptions.record = true;
  test::NginxRtmp nginx(nginxOptions);

  Options options("Linux");
  options.SetProtocol("rtmp");
  options.SetDomaine("127.0.0.1");
  options.SetPort(std::to_string(nginx.port()));
  options.SetRoomPath(nginxOptions.application);
  options.SetStreamName("e2e");
  auto listener = std::make_shared<test::RecordingListener>();
  auto timers = std::make_shared<test::FakeTimerService>();
  auto connection = NetConnection::Create(options, listener,
                                          {rtmp::DefaultClientFactory(), timers, nullptr});
  connection->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return connection->IsConnected(); }, kWait))
      << nginx.errorLog();

  connection->StartPublish();
  ASSERT_TRUE(test::WaitUntil([&] {
    const auto events = listener->Events();
    return std::find(events.begin(), events.end(), "OnPublishStart") != events.end();
  }, kWait)) << nginx.errorLog();

  // The program's default profile (15-bit colour), paced as its send queue paces: the next
  // frame only when nothing is pending.
  std::vector<std::vector<uint32_t>> pictures;
  ScreenCodecV2 encoder(kWidth, kHeight, 1);
  encoder.SetQuality15bits();
  for (int k = 0; k < kFrames; ++k) {
    pictures.push_back(test::KnownPicture(kWidth, kHeight, 10 + k));
    const FrameSV2 frame =
        encoder.encode(std::make_shared<const Pixels>(pictures.back()), k == 0);
    ASSERT_TRUE(test::WaitUntil([&] { return connection->LengthPendingVideoMsg() == 0; }, kWait));
    connection->SendVideoMsg(CaptureEvent{frame, 40 * k});
  }
  ASSERT_TRUE(test::WaitUntil([&] { return connection->LengthPendingVideoMsg() == 0; }, kWait));
  connection->SendStopEvent(true);
  connection->Close();  // nginx finishes the recording when the connection ends

  const std::string recording = (nginx.recordPath() / "e2e.flv").string();
  test::DecodedVideo video;
  ASSERT_TRUE(test::WaitUntil([&] {
    video = test::FfmpegDecodeBgr24(recording, kWidth, kHeight);
    return video.ok && video.frames.size() == kFrames;
  }, kWait)) << video.error << nginx.errorLog();
  for (int k = 0; k < kFrames; ++k) {
    EXPECT_TRUE(video.frames[k] == test::ExpectedBgr(pictures[k], true)) << "frame " << k;
  }
  const auto events = listener->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "OnDisconnect 0"), 0);
}

}  // namespace
}  // namespace qln
