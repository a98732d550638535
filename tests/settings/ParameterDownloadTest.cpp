// The parameter download against real HTTPS servers on loopback: nginx with certificates from
// a test CA made in the test's temporary folder.
#include "settings/ParameterDownload.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "settings/ArgumentsParser.h"
#include "settings/IProxyDiscovery.h"
#include "settings/LinkCipherTestUtil.h"
#include "settings/SSLTrustManager.h"
#include "support/peers/NginxServer.h"
#include "support/peers/TestPki.h"

namespace qln {
namespace {

using namespace std::chrono_literals;

// Accepts TCP connections (the kernel completes them) and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

const std::string kFields = "media.example&de&443&rtmps&salle/r\xC3\xA9union&stream1&77&0&8.5.1.0&1";

class ParameterDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    pki_ = new test::TestPki(dir_->path());
    const auto good = pki_->Issue("loopback", "IP:127.0.0.1,DNS:localhost");
    const auto wrong = pki_->Issue("wrong", "DNS:wrong.example");
    silent_ = new SilentListener;
    const std::string data = test::UrlEscape(test::EncryptWithOpenssl(kFields));
    server_ = new test::NginxServer(test::NginxServer::HttpBlock(
        "server {\n"
        "  listen 127.0.0.1:@PORT@ ssl;\n"
        "  ssl_certificate " + good.cert.string() + ";\n"
        "  ssl_certificate_key " + good.key.string() + ";\n"
        "  location /ok/ { return 200 \"success&" + data + "\\n\"; }\n"
        "  location /expired/ { return 200 \"error&-10\"; }\n"
        "  location /malformed/ { return 200 \"success&a&b\"; }\n"
        "  location /undecryptable/ { return 200 \"success&bm90_%41\"; }\n"
        "  location /echo/ { return 200 \"token=$arg_token\"; }\n"
        "  location /lines/ { return 200 \"one\\r\\ntwo\\nthree\\n\"; }\n"
        "  location /error/ { return 500 \"oops\"; }\n"
        "  location /to-http/ { return 302 http://127.0.0.1:@PORT@/echo/; }\n"
        "  location /to-https/ { return 302 https://127.0.0.1:@PORT@/echo/?token=moved; }\n"
        "  location /hang/ { proxy_pass http://127.0.0.1:" + std::to_string(silent_->port()) +
        "; proxy_read_timeout 120s; }\n"
        "}\n"));
    wrongHost_ = new test::NginxServer(test::NginxServer::HttpBlock(
        "server {\n"
        "  listen 127.0.0.1:@PORT@ ssl;\n"
        "  ssl_certificate " + wrong.cert.string() + ";\n"
        "  ssl_certificate_key " + wrong.key.string() + ";\n"
        "  location / { return 200 \"success&x\"; }\n"
        "}\n"));
  }
  static void TearDownTestSuite() {
    delete wrongHost_;
    delete server_;
    delete silent_;
    delete pki_;
    delete dir_;
  }
  void SetUp() override { SSLTrustManager::SetTestCaBundle(pki_->caCert().string()); }
  void TearDown() override {
    SSLTrustManager::SetTestCaBundle("");
    SetProxyDiscovery(nullptr);
  }

  static std::string Base() { return "https://127.0.0.1:" + std::to_string(server_->port()) + "/"; }

  static test::TempDir* dir_;
  static test::TestPki* pki_;
  static SilentListener* silent_;
  static test::NginxServer* server_;
  static test::NginxServer* wrongHost_;
};

test::TempDir* ParameterDownloadTest::dir_ = nullptr;
test::TestPki* ParameterDownloadTest::pki_ = nullptr;
SilentListener* ParameterDownloadTest::silent_ = nullptr;
test::NginxServer* ParameterDownloadTest::server_ = nullptr;
test::NginxServer* ParameterDownloadTest::wrongHost_ = nullptr;

// A discovery that reports a fixed result and counts its runs.
class FakeDiscovery final : public IProxyDiscovery {
 public:
  explicit FakeDiscovery(DiscoveredProxy result, std::string systemProxy = {})
      : result_(std::move(result)), systemProxy_(std::move(systemProxy)) {}
  void initProxy() override { ++runs; }
  DiscoveredProxy Result() const override { return result_; }
  std::string SystemProxyFor(const std::string&) override { return systemProxy_; }
  int runs = 0;

 private:
  DiscoveredProxy result_;
  std::string systemProxy_;
};

TEST_F(ParameterDownloadTest, Answers) {
  const std::string wrongHost = "https://127.0.0.1:" + std::to_string(wrongHost_->port()) + "/";
  const struct {
    const char* name;
    std::string address;
    std::optional<std::string> answer;  // nullopt: a failure whose text holds `failure`
    std::string failure;
    bool systemTrust = false;
  } cases[] = {
      {"token reaches the server", Base() + "echo/?token=abc123", "token=abc123", ""},
      {"lines are joined", Base() + "lines/", "onetwothree", ""},
      {"redirect to https is followed", Base() + "to-https/", "token=moved", ""},
      {"redirect to http is refused", Base() + "to-http/", std::nullopt, "http"},
      {"plain http address is refused", "http://127.0.0.1:" + std::to_string(server_->port()) + "/echo/",
       std::nullopt, "Not an HTTPS address"},
      {"HTTP error status", Base() + "error/", std::nullopt, "500"},
      {"certificate for another host", wrongHost, std::nullopt, "subject name"},
      {"CA outside the system store", Base() + "echo/", std::nullopt, "certificate", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.systemTrust) SSLTrustManager::SetTestCaBundle("");
    try {
      const std::string answer = ParameterDownload::Get(c.address);
      EXPECT_EQ(std::optional<std::string>(answer), c.answer);
    } catch (const std::runtime_error& failure) {
      EXPECT_FALSE(c.answer) << failure.what();
      EXPECT_NE(std::string(failure.what()).find(c.failure), std::string::npos) << failure.what();
    }
    SSLTrustManager::SetTestCaBundle(pki_->caCert().string());
  }
}

TEST_F(ParameterDownloadTest, ServerThatNeverAnswersEndsAtTheTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(ParameterDownload::Get(Base() + "hang/", {.connectTimeout = 1000ms, .totalTimeout = 1500ms}),
               std::runtime_error);
  // Far below nginx's own 120 s upstream wait: the request's time-out ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST_F(ParameterDownloadTest, IgnoresProxyEnvironmentWithoutADiscoveredProxy) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::FreeTcpPort());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(name, closed.c_str(), 1);
  }
  std::string answer;
  EXPECT_NO_THROW(answer = ParameterDownload::Get(Base() + "echo/?token=t"));
  EXPECT_EQ(answer, "token=t");
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
}

// A proxy that nobody serves makes the download fail, which shows the download went to it.
TEST_F(ParameterDownloadTest, UsesTheDiscoveredProxy) {
  const int closedPort = test::FreeTcpPort();
  DiscoveredProxy fromFile{.isProxyFound = true, .isDetectByConfigFile = true,
                           .HttpProxyHost = "127.0.0.1", .HttpProxyPort = std::to_string(closedPort)};
  DiscoveredProxy fromRegistry = fromFile;
  fromRegistry.isDetectByConfigFile = false;
  fromRegistry.isDetectByRegistry = true;
  DiscoveredProxy fromSystem = fromFile;
  fromSystem.isDetectByConfigFile = false;
  DiscoveredProxy badPort = fromFile;
  badPort.HttpProxyPort = "80a";
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort);

  const struct {
    const char* name;
    std::shared_ptr<FakeDiscovery> discovery;
    bool reachesServer;
  } cases[] = {
      {"settings file", std::make_shared<FakeDiscovery>(fromFile), false},
      {"registry", std::make_shared<FakeDiscovery>(fromRegistry), false},
      {"system selection", std::make_shared<FakeDiscovery>(fromSystem, closed), false},
      {"system selection says direct", std::make_shared<FakeDiscovery>(fromSystem, ""), true},
      {"port that is not a number", std::make_shared<FakeDiscovery>(badPort), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetProxyDiscovery(c.discovery);
    bool reached = false;
    try {
      reached = ParameterDownload::Get(Base() + "echo/?token=t") == "token=t";
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(reached, c.reachesServer);
  }
}

TEST_F(ParameterDownloadTest, LinkWithBaseAndTokenDownloadsItsFields) {
  auto discovery = std::make_shared<FakeDiscovery>(DiscoveredProxy{});
  SetProxyDiscovery(discovery);
  const std::string token = "SECRETTOKEN42";
  testing::internal::CaptureStdout();
  const auto options = ArgumentsParser::ParseArgs({"quillon:" + Base() + "ok/&" + token});
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(discovery->runs, 1);
  EXPECT_EQ(options->Domaine(), "media.example");
  EXPECT_EQ(options->Language(), "de");
  EXPECT_EQ(options->RoomPath(), "salle/r\xC3\xA9union");
  EXPECT_EQ(options->UserID(), "77");
  EXPECT_EQ(options->Version(), "8.5.1.0");
  EXPECT_FALSE(options->HideRdc());
  EXPECT_TRUE(options->isConnectByProxy());
  // Neither the token nor the downloaded data shows in clear.
  EXPECT_NE(printed.find("Call " + Base() + "ok/Application/DownloadQLN.aspx?token=(13 characters)\n"),
            std::string::npos) << printed;
  EXPECT_NE(printed.find("Data receive success&("), std::string::npos) << printed;
  EXPECT_EQ(printed.find(token), std::string::npos) << printed;
}

TEST_F(ParameterDownloadTest, LinkDownloadFailures) {
  const struct {
    const char* name;
    std::string link;
    std::string message;  // exact
  } cases[] = {
      {"expired", "quillon:" + Base() + "expired/&t", "error&-10"},
      {"malformed answer", "quillon:" + Base() + "malformed/&t", "success&(1 characters)&(1 characters)"},
      {"answer that does not decrypt", "quillon:" + Base() + "undecryptable/&t",
       "Missing parameter at position 2 of 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    try {
      ArgumentsParser::ParseArgs({c.link});
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(std::string(failure.what()), c.message);
    }
    testing::internal::GetCapturedStdout();
  }
}

}  // namespace
}  // namespace qln
