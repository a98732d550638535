// The connector against real peers: squid as the HTTP proxy (open, NTLM, Basic, refusing),
// nginx with the RTMP module as the media server, and openssl's own TLS server for "rtmps".
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/transport/ConnectorTestKit.h"
#include "net/transport/SocketConnector.h"
#include "support/fakes/FakeNtlmContext.h"
#include "support/fakes/TestEnv.h"
#include "support/peers/NginxServer.h"
#include "support/peers/SquidProxy.h"
#include "support/peers/TestPki.h"

namespace qln::rtmp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using qln::test::SquidProxy;
using testkit::ConnectOutcome;
using testkit::FailureText;
using testkit::IoThread;

// C0 is a single version byte and C1 a block of 1536 bytes, 1537 together. The server's answer
// adds a second block, S2, which makes 3073.
constexpr size_t kC0C1Size = 1 + 1536;
constexpr size_t kS0S1S2Size = 1 + 2 * 1536;

constexpr const char* kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

// nginx with the RTMP module as the media server.
class NginxRtmp : public qln::test::NginxServer {
 public:
  // Needs both the nginx program and the RTMP module file, because the module is loaded at run
  // time and nginx alone cannot speak RTMP.
  static bool Available() {
    return !qln::test::FindProgram("nginx").empty() && std::filesystem::exists(kRtmpModule);
  }
  // The load_module line is passed apart from the rtmp block because nginx accepts it only at the
  // top level of its configuration, ahead of the blocks that use it.
  NginxRtmp()
      : NginxServer("rtmp { server { listen 127.0.0.1:@PORT@; chunk_size 4096; application live { live on; } } }",
                    std::string("load_module ") + kRtmpModule + ";") {}
};

// openssl's TLS server answering each line with the line reversed; it logs the client's
// TLS extensions, so the test can see the server name it was sent.
class OpenSslServer {
 public:
  // The port is chosen before the process starts, since the command line needs it. The constructor
  // returns only after the port answers, so a test can connect at once.
  OpenSslServer(const qln::test::TestCertificate& certificate, const std::filesystem::path& log)
      : port_(qln::test::FreeTcpPort()), log_(log) {
    process_ = std::make_unique<qln::test::Subprocess>(qln::test::Subprocess::Options{
        {qln::test::FindProgram("openssl"), "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
         "-cert", certificate.cert.string(), "-key", certificate.key.string(), "-rev",
         "-tlsextdebug"},
        {}, log, log.string() + ".err", {}, {}});
    if (!qln::test::WaitForTcpPort(port_, 10s)) throw std::runtime_error("openssl s_server did not start");
  }
  int port() const { return port_; }
  // Reads the file again on each call, so the result includes what the server has written up to
  // then.
  std::string Log() const { return qln::test::ReadFile(log_); }

 private:
  int port_;
  std::filesystem::path log_;
  std::unique_ptr<qln::test::Subprocess> process_;
};

// Builds the client's first handshake packet. Bytes 1 to 8, the time and zero fields of C1, stay
// zero, and the rest is filler.
std::string C0C1() {
  std::string packet(kC0C1Size, '\0');
  packet[0] = 3;  // plain RTMP
  // A repeatable pattern stands in for random bytes. The cast keeps the low eight bits: byte 9 is
  // 63, and byte 37 is 259 - 256 = 3.
  for (size_t i = 9; i < packet.size(); ++i) packet[i] = static_cast<char>(i * 7);
  return packet;
}

ConnectOptions ThroughSquid(const SquidProxy& squid) {
  ConnectOptions options;
  options.proxy = ProxyAddress{"127.0.0.1", squid.port()};
  // NTLM is the only method listed, which is why the proxy that demands Basic ends in a failure
  // below.
  options.preferredAuthMethods = {eProxyAuthMethod::NTLM};
  // The domain and user given here are the ones expected later in squid's access log.
  options.ntlmContextFactory = qln::test::FakeNtlmContext::Factory("QLNDOM", "alice", nullptr);
  return options;
}

class ConnectorPeerTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests can start both servers without
  // checking for them again.
  void SetUp() override {
    if (!SquidProxy::Available() || !NginxRtmp::Available()) GTEST_SKIP() << "squid or nginx-rtmp missing";
  }

  // Tunnels through squid to nginx and runs the RTMP handshake's first exchange there:
  // nginx must answer C0+C1 with S0+S1+S2.
  void ExpectHandshakeThroughTunnel(const SquidProxy& squid, const NginxRtmp& nginx) {
    // The constructor already starts the connect. Get blocks this thread while the I/O thread
    // works, and throws if no outcome comes within its default 20 seconds.
    ConnectOutcome outcome(io_.io(), "127.0.0.1", nginx.port(), ThroughSquid(squid));
    auto [failure, stream] = outcome.Get();
    // Stops here on a failure, with its text in the report, before the socket is used.
    ASSERT_EQ(FailureText(failure), "");
    ASSERT_TRUE(stream.socket);
    EXPECT_TRUE(stream.throughProxy);
    // Blocks until all 3073 bytes have arrived. The bytes pass through the tunnel unchanged, so
    // the first one must be the server's RTMP version, 3.
    const std::string reply = testkit::Exchange(stream, C0C1(), kS0S1S2Size);
    EXPECT_EQ(reply[0], 3);
  }

  IoThread io_;
};

TEST_F(ConnectorPeerTest, OpenProxyTunnelsToNginxRtmp) {
  SquidProxy squid(SquidProxy::eMode::Open);
  NginxRtmp nginx;
  ExpectHandshakeThroughTunnel(squid, nginx);
}

TEST_F(ConnectorPeerTest, NtlmProxyOpensTheTunnelForTheContextsUser) {
  SquidProxy squid(SquidProxy::eMode::NtlmRequired);
  NginxRtmp nginx;
  ExpectHandshakeThroughTunnel(squid, nginx);
  const std::string tunnel = "TCP_TUNNEL/200";
  // Squid logs a tunnel when it ends. The stream was local to the helper and closed on its return,
  // so the entry may appear a little later and has to be waited for.
  EXPECT_TRUE(squid.WaitForAccessLog(tunnel, 10s)) << squid.AccessLog();
  // squid escapes the backslash between domain and user in its log.
  EXPECT_THAT(squid.AccessLog(), HasSubstr("TCP_TUNNEL/200"));
  // The four backslashes in the source are two in the string, matching the doubled one in the log.
  // The port ties the entry to this nginx.
  EXPECT_THAT(squid.AccessLog(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(nginx.port()) +
                                           " QLNDOM\\\\alice HIER_DIRECT"));
}

TEST_F(ConnectorPeerTest, ProxyFailuresReachTheCompletion) {
  struct Case {
    SquidProxy::eMode mode;
    std::string failure;
  };
  const Case cases[] = {
      {SquidProxy::eMode::BasicRequired,
       "Unknown authentication mechanism(s): [Basic realm=\"Quillon test\"]"},
      {SquidProxy::eMode::RefuseConnect, "Proxy refused the tunnel (HTTP/1.1 403 Forbidden)"},
  };
  for (const Case& c : cases) {
    SquidProxy squid(c.mode);
    // The target is a free port with no server started on it. The expected failures come from the
    // proxy's own answer, before a target would matter.
    ConnectOutcome outcome(io_.io(), "127.0.0.1", qln::test::FreeTcpPort(), ThroughSquid(squid));
    auto [failure, stream] = outcome.Get();
    EXPECT_EQ(FailureText(failure), c.failure);
  }
}

TEST_F(ConnectorPeerTest, UnreachableProxyIsReported) {
  ConnectOptions options;
  // No proxy is started on this port, so the very first connection fails and the target host is
  // not reached.
  options.proxy = ProxyAddress{"127.0.0.1", qln::test::FreeTcpPort()};
  ConnectOutcome outcome(io_.io(), "media.example", 1935, options);
  auto [failure, stream] = outcome.Get();
  // Only the start of the text is compared, because the port changes from run to run.
  EXPECT_THAT(FailureText(failure), HasSubstr("Connection to proxy 127.0.0.1:"));
}

class TlsPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qln::test::FindProgram("openssl").empty()) GTEST_SKIP() << "openssl missing";
    std::filesystem::create_directories(dir_ / "trusted");
    // Created only now because its directory must exist first, and a skipped test should not build
    // certificates.
    trusted_.emplace(dir_ / "trusted");
    // The platform's standard store is OpenSSL's default one; for this process it holds
    // only the test authority.
    setenv("SSL_CERT_FILE", trusted_->caCert().c_str(), 1);
    // Pointing the directory setting at the test's own folder keeps the system's certificates out.
    // Both variables must be set before a connector loads the default store, and the last argument
    // overwrites the values of an earlier test.
    setenv("SSL_CERT_DIR", dir_.path().c_str(), 1);
  }

  // Connects with TLS switched on, whatever the options say, and waits for the outcome. The
  // failure text goes to failureText, which must not be null and is empty on success.
  ConnectedStream ConnectTls(int port, const std::string& host, std::string* failureText,
                             ConnectOptions options = {}) {
    options.tls = true;
    ConnectOutcome outcome(io_.io(), host, port, std::move(options));
    auto [failure, stream] = outcome.Get();
    *failureText = FailureText(failure);
    // A name from a structured binding is not moved implicitly on return, so the move is spelled
    // out.
    return std::move(stream);
  }

  // Declared first and so destroyed last: the directory outlasts the certificates and the I/O
  // thread that may use its files.
  qln::test::TempDir dir_;
  std::optional<qln::test::TestPki> trusted_;
  IoThread io_;
};

TEST_F(TlsPeerTest, TrustedCertificateForTheHostConnects) {
  OpenSslServer server(trusted_->Issue("localhost", "DNS:localhost"), dir_ / "server.log");
  std::string failure;
  // Connects by name and not by address, because the certificate is issued for the DNS name and a
  // server name extension carries no IP addresses.
  ConnectedStream stream = ConnectTls(server.port(), "localhost", &failure);
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(stream.tls);
  // The server reverses the line but leaves its line feed at the end, so the reply is again 8
  // bytes.
  EXPECT_EQ(testkit::Exchange(stream, "quillon\n", 8), "nolliuq\n");
  EXPECT_THAT(server.Log(), HasSubstr("server name"));  // SNI was sent
}

TEST_F(TlsPeerTest, UntrustedOrWrongHostCertificateFails) {
  int index = 0;
  for (const qln::test::RefusedCertificate& c : qln::test::RefusedCertificates(*trusted_, dir_ / "stranger")) {
    // Each case gets its own server and log file, server0.log, server1.log and so on.
    OpenSslServer server(c.certificate, dir_ / ("server" + std::to_string(index++) + ".log"));
    std::string failure;
    ConnectedStream stream = ConnectTls(server.port(), "localhost", &failure);
    EXPECT_THAT(failure, HasSubstr("TLS handshake with localhost:" + std::to_string(server.port()) + " failed"));
    // Checking the reason as well proves that the handshake failed for this certificate's defect
    // and not for some other cause.
    EXPECT_THAT(failure, HasSubstr("certificate verification failed: " + c.reason));
    EXPECT_FALSE(stream.tls);
  }
}

TEST_F(TlsPeerTest, TlsRunsEndToEndInsideTheProxyTunnel) {
  // The fixture checks for openssl only, so squid is checked here.
  if (!SquidProxy::Available()) GTEST_SKIP() << "squid missing";
  SquidProxy squid(SquidProxy::eMode::NtlmRequired);
  OpenSslServer server(trusted_->Issue("localhost", "DNS:localhost"), dir_ / "server.log");
  std::string failure;
  ConnectedStream stream = ConnectTls(server.port(), "localhost", &failure, ThroughSquid(squid));
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(stream.tls);
  // Together with the open TLS stream, this shows that the encryption runs inside the tunnel and
  // not over a direct connection.
  EXPECT_TRUE(stream.throughProxy);
  EXPECT_EQ(testkit::Exchange(stream, "tunnel\n", 7), "lennut\n");
}

}  // namespace
}  // namespace qln::rtmp
