// The rtmpt client publishing to the media-server stand-in, directly and through squid (open,
// and demanding NTLM); squid's access log shows the tunnel's requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TransportTestKit.h"
#include "mediaserver/MediaServer.h"
#include "support/fakes/FakeNtlmContext.h"
#include "support/peers/SquidProxy.h"
#include "tools/PropertyStore.h"

namespace qln::rtmp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using qln::test::SquidProxy;
using Driver = testkit::ClientDriver;

constexpr int kFrames = 5;

void ClearProxy() {
  for (const char* key : {"proxyActive", "http.proxyHost", "http.proxyPort"}) PropertyStore::Remove(key);
}

struct Road {
  const char* name;
  std::optional<SquidProxy::eMode> squid;
};

class RtmptPeerTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    ClearProxy();
    if (GetParam().squid && !SquidProxy::Available()) GTEST_SKIP() << "squid missing";
  }
  void TearDown() override { ClearProxy(); }
};

TEST_P(RtmptPeerTest, PublishesVideoAndClosesTheTunnel) {
  mediaserver::MediaServer server(mediaserver::ServerOptions{});
  std::optional<SquidProxy> squid;
  if (GetParam().squid) {
    squid.emplace(*GetParam().squid);
    PropertyStore::Set("proxyActive", "1");
    PropertyStore::Set("http.proxyHost", "127.0.0.1");
    PropertyStore::Set("http.proxyPort", std::to_string(squid->port()));
  }
  RTMPClient::Settings settings;
  settings.ntlmContextFactory = qln::test::FakeNtlmContext::Factory("QLNDOM", "alice", nullptr);
  auto driver = Driver::For(std::make_shared<RTMPClient>("rtmpt", squid.has_value(), settings));
  EXPECT_EQ(driver->client().throughProxy(), squid.has_value());
  const std::string tcUrl = server.Url("live", "rtmpt");
  ASSERT_EQ(driver->Connect("127.0.0.1", server.port(), tcUrl), "NetConnection.Connect.Success")
      << ::testing::PrintToString(driver->failures());
  const int32_t streamId = driver->CreateStream();
  ASSERT_GT(streamId, 0);
  driver->client().publish(streamId, "screen", "live", nullptr);
  EXPECT_TRUE(driver->WaitForStatus("NetStream.Publish.Start"));
  EXPECT_EQ(driver->SendVideo(streamId, kFrames), kFrames);
  EXPECT_TRUE(server.WaitForVideo(kFrames, 10s));
  driver->client().disconnect();
  EXPECT_TRUE(server.WaitForClosed(1, 10s));
  EXPECT_EQ(driver->failures().size(), 0u) << ::testing::PrintToString(driver->failures());

  const std::vector<std::string> requests = server.TunnelRequests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests.front(), "POST /open/1");
  EXPECT_THAT(::testing::PrintToString(requests), HasSubstr("POST /send/1/"));
  EXPECT_THAT(requests.back(), HasSubstr("POST /close/1/"));
  const std::vector<std::string> log = server.LogLines();
  EXPECT_THAT(::testing::PrintToString(log), HasSubstr("accepted rtmpt 1"));
  if (squid) {
    const std::string open = "POST http://127.0.0.1:" + std::to_string(server.port()) + "/open/1";
    const bool ntlm = *GetParam().squid == SquidProxy::eMode::NtlmRequired;
    EXPECT_TRUE(squid->WaitForAccessLog(open + (ntlm ? " QLNDOM\\\\alice" : " -"), 10s)) << squid->AccessLog();
    EXPECT_TRUE(squid->WaitForAccessLog("/close/1/", 10s)) << squid->AccessLog();
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, RtmptPeerTest,
                         ::testing::Values(Road{"Direct", std::nullopt}, Road{"ThroughSquid", SquidProxy::eMode::Open},
                                           Road{"ThroughSquidNtlm", SquidProxy::eMode::NtlmRequired}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtmptPeerFailureTest, ServerThatIsNotThereIsReported) {
  const int port = qln::test::FreeTcpPort();
  auto driver = Driver::For(std::make_shared<RTMPClient>("rtmpt", false));
  EXPECT_EQ(driver->Connect("127.0.0.1", port, "rtmpt://127.0.0.1/live"), "");
  ASSERT_EQ(driver->failures().size(), 1u);
  EXPECT_THAT(driver->failures()[0], HasSubstr("Connection to 127.0.0.1:" + std::to_string(port) + " failed"));
}

}  // namespace
}  // namespace qln::rtmp
