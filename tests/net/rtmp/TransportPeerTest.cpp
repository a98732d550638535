// Each transport client against real servers, directly and through squid demanding NTLM:
// plain and TLS sessions with nginx's RTMP module (TLS ended by socat before it), encrypted
// sessions with rtmpsrv.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TransportTestKit.h"
#include "net/rtmp/ClientHandshake.h"
#include "support/fakes/FakeNtlmContext.h"
#include "support/fakes/TestEnv.h"
#include "support/peers/NginxRtmp.h"
#include "support/peers/Rtmpsrv.h"
#include "support/peers/SquidProxy.h"
#include "support/peers/TestPki.h"
#include "support/peers/TlsFront.h"
#include "tools/PropertyStore.h"

namespace qln::rtmp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using qln::test::SquidProxy;
using testkit::ClientDriver;

constexpr int kFrames = 5;

// The client's platform pieces for a proxy that demands NTLM here (the program on Linux
// prefers nothing).
RTMPClient::Settings NtlmSettings() {
  RTMPClient::Settings settings;
  settings.preferredAuthMethods = {eProxyAuthMethod::NTLM};
  settings.ntlmContextFactory = qln::test::FakeNtlmContext::Factory("QLNDOM", "alice", nullptr);
  return settings;
}

void UseProxy(const SquidProxy& squid) {
  PropertyStore::Set("proxyActive", "true");
  PropertyStore::Set("http.proxyHost", "127.0.0.1");
  PropertyStore::Set("http.proxyPort", std::to_string(squid.port()));
}

// Connects, creates a stream, publishes and sends video paced by the pending count.
void ExpectPublishingSession(ClientDriver& driver, const std::string& host, int port, const std::string& tcUrl,
                             bool expectPublishStart) {
  ASSERT_EQ(driver.Connect(host, port, tcUrl), "NetConnection.Connect.Success")
      << ::testing::PrintToString(driver.failures());
  const int32_t streamId = driver.CreateStream();
  ASSERT_GT(streamId, 0);
  driver.client().publish(streamId, "screen", "live", nullptr);
  if (expectPublishStart) {
    EXPECT_TRUE(driver.WaitForStatus("NetStream.Publish.Start"));
  }
  // A video message whose write is never reported stays pending and holds back the next.
  EXPECT_EQ(driver.SendVideo(streamId, kFrames), kFrames);
  EXPECT_EQ(driver.failures().size(), 0u) << ::testing::PrintToString(driver.failures());
}

// --- plain and TLS, nginx ----------------------------------------------------------------

struct Road {
  bool tls;
  bool throughSquid;
};

std::string RoadName(const ::testing::TestParamInfo<Road>& info) {
  return std::string(info.param.tls ? "Tls" : "Plain") + (info.param.throughSquid ? "ThroughSquidNtlm" : "Direct");
}

class NginxTransportTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    if (!qln::test::NginxRtmp::Available()) GTEST_SKIP() << "nginx with the RTMP module missing";
    if (GetParam().throughSquid && !SquidProxy::Available()) GTEST_SKIP() << "squid missing";
    if (GetParam().tls && (!qln::test::TlsFront::Available() || qln::test::FindProgram("openssl").empty())) {
      GTEST_SKIP() << "socat or openssl missing";
    }
    std::filesystem::create_directories(dir_ / "trusted");
    trusted_.emplace(dir_ / "trusted");
    // The platform's standard store is OpenSSL's default one; for this process it holds only
    // the test authority.
    setenv("SSL_CERT_FILE", trusted_->caCert().c_str(), 1);
    setenv("SSL_CERT_DIR", dir_.path().c_str(), 1);
  }

  std::shared_ptr<RTMPClient> MakeClient() {
    const bool useProxy = GetParam().throughSquid;
    return std::make_shared<RTMPClient>(GetParam().tls ? "rtmps" : "rtmp", useProxy, NtlmSettings());
  }

  // The road through squid demanding NTLM, made the process's active proxy.
  void StartSquidWhenAsked() {
    if (!GetParam().throughSquid) return;
    squid_.emplace(SquidProxy::eMode::NtlmRequired);
    UseProxy(*squid_);
  }

  qln::test::TempDir dir_;
  std::optional<qln::test::TestPki> trusted_;
  std::optional<SquidProxy> squid_;
};

TEST_P(NginxTransportTest, PublishesVideo) {
  qln::test::NginxRtmp nginx;
  StartSquidWhenAsked();
  std::optional<qln::test::TlsFront> front;
  int port = nginx.port();
  std::string host = "127.0.0.1";
  if (GetParam().tls) {
    front.emplace(trusted_->Issue("localhost", "DNS:localhost"), nginx.port());
    port = front->port();
    host = "localhost";
  }
  auto driver = ClientDriver::For(MakeClient());
  EXPECT_EQ(driver->client().throughProxy(), GetParam().throughSquid);
  ExpectPublishingSession(*driver, host, port,
                          std::string(GetParam().tls ? "rtmps" : "rtmp") + "://" + host + ":" + std::to_string(port) + "/live",
                          true);
  if (squid_) {
    driver->client().disconnect();  // squid logs a tunnel when it ends
    const std::string tunnel = "CONNECT " + host + ":" + std::to_string(port) + " QLNDOM\\\\alice";
    EXPECT_TRUE(squid_->WaitForAccessLog(tunnel, 10s)) << squid_->AccessLog();
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, NginxTransportTest,
                         ::testing::Values(Road{false, false}, Road{false, true}, Road{true, false}, Road{true, true}),
                         RoadName);

using TlsFailureTest = NginxTransportTest;

TEST_P(TlsFailureTest, UnverifiedCertificateIsReportedAsAConnectFailure) {
  qln::test::NginxRtmp nginx;
  StartSquidWhenAsked();
  for (const qln::test::RefusedCertificate& c : qln::test::RefusedCertificates(*trusted_, dir_ / "stranger")) {
    qln::test::TlsFront front(c.certificate, nginx.port());
    auto driver = ClientDriver::For(MakeClient());
    EXPECT_EQ(driver->Connect("localhost", front.port(), "rtmps://localhost/live"), "");
    ASSERT_EQ(driver->failures().size(), 1u);
    EXPECT_THAT(driver->failures()[0], HasSubstr("TLS handshake with localhost:" + std::to_string(front.port()) +
                                                 " failed (certificate verification failed: " + c.reason + ")"));
    EXPECT_EQ(driver->client().getConnection(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, TlsFailureTest, ::testing::Values(Road{true, false}, Road{true, true}), RoadName);

// --- encrypted, rtmpsrv ------------------------------------------------------------------

// rtmpsrv takes a C1 version starting with 0x80 for another handshake variant.
RTMPClient::Settings RtmpsrvSettings() {
  RTMPClient::Settings settings = NtlmSettings();
  settings.makeHandshake = [](uint8_t type) -> std::unique_ptr<IClientHandshake> {
    auto handshake = std::make_unique<OutboundClientHandshake>(type);
    handshake->handshake().setClientVersionForTest({9, 0, 124, 2});
    return handshake;
  };
  return settings;
}

void EncryptedSessionWithRtmpsrv(bool throughSquid) {
  std::string log;
  {
    qln::test::Rtmpsrv server;
    std::optional<SquidProxy> squid;
    if (throughSquid) {
      squid.emplace(SquidProxy::eMode::NtlmRequired);
      UseProxy(*squid);
    }
    auto driver = ClientDriver::For(std::make_shared<RTMPClient>("rtmpe", throughSquid, RtmpsrvSettings()));
    EXPECT_EQ(driver->client().throughProxy(), throughSquid);
    // rtmpsrv does not answer "publish"; it reads the video all the same.
    ExpectPublishingSession(*driver, "127.0.0.1", qln::test::Rtmpsrv::kPort, "rtmpe://127.0.0.1:1935/live", false);
    ASSERT_TRUE(driver->client().getConnection());
    EXPECT_EQ(driver->client().getConnection()->handshakeType(), 6);
    driver->client().disconnect();
    // squid logs a tunnel when it ends.
    if (squid) {
      EXPECT_TRUE(squid->WaitForAccessLog("CONNECT 127.0.0.1:1935 QLNDOM\\\\alice", 10s))
          << squid->AccessLog();
    }
    server.Stop();
    log = server.Log();
  }
  EXPECT_THAT(log, HasSubstr("Handshaking finished"));
  EXPECT_THAT(log, HasSubstr("tcUrl, STRING:\trtmpe://127.0.0.1:1935/live>"));
}

class RtmpsrvTransportTest : public ::testing::Test {
 protected:
  // Runs `body` in a private network namespace, where rtmpsrv may take its fixed port.
  void InPrivateNetwork(const std::function<void()>& body) {
    if (qln::test::InPrivateNetwork()) return body();
    if (!qln::test::Rtmpsrv::Available()) GTEST_SKIP() << "rtmpsrv (rtmpdump) missing";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    bool skipped = false;
    const std::string failure = qln::test::RunInPrivateNetwork(
        std::string(info->test_suite_name()) + "." + info->name(), 90s, &skipped);
    if (skipped) GTEST_SKIP() << "cannot make a network namespace";
    EXPECT_EQ(failure, "");
  }
};

TEST_F(RtmpsrvTransportTest, EncryptedSessionCarriesVideoDirectly) {
  InPrivateNetwork([] { EncryptedSessionWithRtmpsrv(false); });
}

TEST_F(RtmpsrvTransportTest, EncryptedSessionCarriesVideoThroughSquidNtlm) {
  if (!qln::test::InPrivateNetwork() && !SquidProxy::Available()) GTEST_SKIP() << "squid missing";
  InPrivateNetwork([] { EncryptedSessionWithRtmpsrv(true); });
}

}  // namespace
}  // namespace qln::rtmp
