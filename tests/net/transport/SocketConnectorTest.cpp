#include "net/transport/SocketConnector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "net/transport/ConnectorTestKit.h"
#include "support/fakes/FakeNtlmContext.h"
#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"
#include "tools/Base64.h"
#include "tools/PropertyStore.h"

namespace qln::rtmp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testkit::ConnectOutcome;
using testkit::FailureText;
using testkit::IoThread;

// A loopback listener whose thread serves connections with a script: after each request head
// it sends the next answer (closing the connection when the answer says so); once the script
// is done it records whatever else arrives. Without a script it only records bytes.
class ScriptedProxy {
 public:
  struct Answer {
    std::string text;
    bool closeAfter = false;
  };

  explicit ScriptedProxy(std::vector<Answer> script, bool acceptConnections = true)
      : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("listen failed");
    }
    port_ = ntohs(addr.sin_port);
    if (acceptConnections) thread_ = std::thread([this] { Serve(); });
  }

  ~ScriptedProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }

  int port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string AfterScript() {
    std::lock_guard lock(mutex_);
    return afterScript_;
  }
  int Connections() const { return connections_; }

  // Waits until `count` bytes arrived after the script (or the time is up).
  bool WaitForAfterScript(size_t count, std::chrono::milliseconds timeout) {
    return qln::test::WaitUntil([&] { return AfterScript().size() >= count; }, timeout);
  }

 private:
  bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void Serve() {
    while (WaitReadable(listener_)) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      ServeConnection(fd);
      close(fd);
    }
  }

  void ServeConnection(int fd) {
    std::string pending;
    char buffer[4096];
    while (WaitReadable(fd)) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      if (next_ >= script_.size()) {
        afterScript_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      pending.append(buffer, static_cast<size_t>(n));
      const size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      requests_.push_back(pending.substr(0, end + 4));
      afterScript_ += pending.substr(end + 4);  // bytes sent before any answer
      pending.clear();
      const Answer& answer = script_[next_++];
      if (write(fd, answer.text.data(), answer.text.size()) < 0) return;
      if (answer.closeAfter) return;
    }
  }

  std::vector<Answer> script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  size_t next_ = 0;
  std::vector<std::string> requests_;
  std::string afterScript_;
};

std::string Answer407(const std::string& authenticate) {
  return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + authenticate +
         "\r\nContent-Length: 4\r\n\r\nnope";
}

std::string ChallengeHeader() {
  return "NTLM " + base64::Encode(qln::test::FakeNtlmContext::Challenge());
}

ConnectOptions ThroughProxy(int proxyPort) {
  ConnectOptions options;
  options.proxy = ProxyAddress{"127.0.0.1", proxyPort};
  options.preferredAuthMethods = {eProxyAuthMethod::NTLM};
  options.ntlmContextFactory = qln::test::FakeNtlmContext::Factory("QLNDOM", "alice", nullptr);
  return options;
}

TEST(SocketConnectorTest, DirectRoadDeliversAnUntouchedSocket) {
  IoThread io;
  ScriptedProxy server({});
  ConnectOutcome outcome(io.io(), "127.0.0.1", server.port(), {});
  EXPECT_TRUE(outcome.connector->WaitForCompletion(SocketConnector::CONNECTOR_WORKER_TIMEOUT));
  auto [failure, stream] = outcome.Get();
  ASSERT_EQ(FailureText(failure), "");
  ASSERT_TRUE(stream.socket);
  EXPECT_FALSE(stream.tls);
  EXPECT_FALSE(stream.throughProxy);
  asio::write(*stream.socket, asio::buffer(std::string("\x03rtmp", 5)));
  ASSERT_TRUE(server.WaitForAfterScript(5, 5s));
  EXPECT_EQ(server.AfterScript(), std::string("\x03rtmp", 5));  // the first bytes are ours
}

TEST(SocketConnectorTest, RefusedConnectionIsReportedOnce) {
  IoThread io;
  const int port = qln::test::FreeTcpPort();
  ConnectOutcome outcome(io.io(), "127.0.0.1", port, {});
  auto [failure, stream] = outcome.Get();
  EXPECT_THAT(FailureText(failure), HasSubstr("Connection to 127.0.0.1:" + std::to_string(port) + " failed"));
  EXPECT_FALSE(stream.socket);
  io.Drain();
  EXPECT_EQ(*outcome.calls, 1);
}

TEST(SocketConnectorTest, ServerThatDoesNotAnswerTimesOutAfterTheCallerStoppedWaiting) {
  IoThread io;
  // A listener that never accepts, with its backlog filled: further connects hang.
  ScriptedProxy silent({}, /*acceptConnections=*/false);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(silent.port()));
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  ConnectOptions options;
  options.connectTimeout = 1500ms;
  ConnectOutcome outcome(io.io(), "127.0.0.1", silent.port(), options);
  // The caller's bounded wait ends first; the failure still arrives later.
  EXPECT_FALSE(outcome.connector->WaitForCompletion(300ms));
  auto [failure, stream] = outcome.Get();
  EXPECT_EQ(FailureText(failure),
            "Connection to 127.0.0.1:" + std::to_string(silent.port()) + " timed out: Connection timed out");
  EXPECT_TRUE(outcome.connector->WaitForCompletion(0ms));
  for (const int fd : fillers) close(fd);
}

TEST(SocketConnectorTest, StopEndsTheAttemptWithOneAbortedOutcome) {
  IoThread io;
  ScriptedProxy proxy({});  // reads the CONNECT and never answers
  ConnectOutcome outcome(io.io(), "media.example", 1935, ThroughProxy(proxy.port()));
  ASSERT_TRUE(proxy.WaitForAfterScript(1, 5s));  // the CONNECT is out
  outcome.connector->Stop();
  outcome.connector->Stop();
  auto [failure, stream] = outcome.Get();
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  io.Drain();  // the second Stop has run
  EXPECT_EQ(*outcome.calls, 1);
}

TEST(SocketConnectorTest, WaitOnTheIoThreadReturnsAtOnce) {
  IoThread io;
  ScriptedProxy proxy({});
  ConnectOutcome outcome(io.io(), "media.example", 1935, ThroughProxy(proxy.port()));
  std::promise<std::pair<bool, std::chrono::milliseconds>> waited;
  asio::post(io.io(), [&] {
    const auto start = std::chrono::steady_clock::now();
    const bool done = outcome.connector->WaitForCompletion(5000ms);
    waited.set_value({done, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)});
  });
  const auto [done, took] = waited.get_future().get();
  EXPECT_FALSE(done);
  EXPECT_LT(took, 1000ms);
  outcome.connector->Stop();
}

TEST(SocketConnectorTest, NtlmTunnelSendsNoSessionByteBeforeItOpens) {
  IoThread io;
  ScriptedProxy proxy({{Answer407("NTLM")},
                       {Answer407(ChallengeHeader())},
                       {"HTTP/1.0 200 Connection established\r\n\r\n"}});
  ConnectOutcome outcome(io.io(), "media.example", 1935, ThroughProxy(proxy.port()));
  auto [failure, stream] = outcome.Get();
  ASSERT_EQ(FailureText(failure), "");
  ASSERT_TRUE(stream.socket);
  EXPECT_TRUE(stream.throughProxy);
  EXPECT_EQ(proxy.AfterScript(), "");
  asio::write(*stream.socket, asio::buffer(std::string("C0C1")));
  ASSERT_TRUE(proxy.WaitForAfterScript(4, 5s));
  EXPECT_EQ(proxy.AfterScript(), "C0C1");

  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0],
            "CONNECT media.example:1935 HTTP/1.0\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Win32; Quillon)\r\n"
            "Keep-Alive: 300\r\nProxy-Connection: keep-Alive\r\n\r\n");
  EXPECT_THAT(requests[1], HasSubstr("Proxy-Authorization: NTLM TlRMTVNTUA"));  // "NTLMSSP"
  EXPECT_THAT(requests[2], HasSubstr("Proxy-Authorization: NTLM TlRMTVNTUAAD"));  // type 3
  EXPECT_EQ(proxy.Connections(), 1);
}

TEST(SocketConnectorTest, ProxyExchangeFailuresArriveWithTheirTexts) {
  const std::string third = "HTTP/1.1 407 Still not";
  struct Case {
    std::vector<ScriptedProxy::Answer> script;
    std::string failure;
  };
  const Case cases[] = {
      {{{Answer407("NTLM")}, {Answer407("NTLM")}}, "Unexpected error while reading server challenge !"},
      {{{Answer407("NTLM")}, {Answer407(ChallengeHeader())}, {third + "\r\nContent-Length: 0\r\n\r\n"}},
       "Received unexpected response code (" + third + ")."},
      {{{Answer407("Basic realm=\"x\"")}}, "Unknown authentication mechanism(s): [Basic realm=\"x\"]"},
      {{{"HTTP/1.1 403 Forbidden\r\n\r\n"}}, "Proxy refused the tunnel (HTTP/1.1 403 Forbidden)"},
      {{{"garbage\r\n\r\n"}}, "Malformed status line in proxy answer: garbage"},
      {{{"HTTP/1.1 200 OK\r\n", true}}, "Proxy closed the connection in the middle of its answer"},
  };
  for (const Case& c : cases) {
    IoThread io;
    ScriptedProxy proxy(c.script);
    ConnectOutcome outcome(io.io(), "media.example", 1935, ThroughProxy(proxy.port()));
    auto [failure, stream] = outcome.Get();
    EXPECT_EQ(FailureText(failure), c.failure);
    EXPECT_FALSE(stream.socket);
    EXPECT_EQ(proxy.AfterScript(), "");
  }
}

TEST(SocketConnectorTest, ProxyThatStopsAnsweringFailsEachRoundWithinTheConnectTime) {
  // Silent from the first CONNECT on, and silent after its demand for credentials.
  const std::vector<std::vector<ScriptedProxy::Answer>> scripts = {{}, {{Answer407("NTLM")}}};
  for (const auto& script : scripts) {
    IoThread io;
    ScriptedProxy proxy(script);
    ConnectOptions options = ThroughProxy(proxy.port());
    options.connectTimeout = 500ms;
    const auto started = std::chrono::steady_clock::now();
    ConnectOutcome outcome(io.io(), "media.example", 1935, options);
    auto [failure, stream] = outcome.Get();
    EXPECT_EQ(FailureText(failure), "Proxy exchange with proxy 127.0.0.1:" +
                                        std::to_string(proxy.port()) +
                                        " timed out: Connection timed out");
    EXPECT_FALSE(stream.socket);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    // The answered requests, then the one left unanswered.
    EXPECT_EQ(proxy.Requests().size(), script.size());
    EXPECT_EQ(proxy.AfterScript().rfind("CONNECT media.example:1935 HTTP/1.0\r\n", 0), 0u);
  }
}

TEST(SocketConnectorTest, DemandThatClosesTheConnectionIsAnsweredOnANewOne) {
  IoThread io;
  ScriptedProxy proxy({{Answer407("NTLM"), true},
                       {Answer407(ChallengeHeader())},
                       {"HTTP/1.1 200 OK\r\n\r\n"}});
  ConnectOutcome outcome(io.io(), "media.example", 1935, ThroughProxy(proxy.port()));
  auto [failure, stream] = outcome.Get();
  ASSERT_EQ(FailureText(failure), "");
  EXPECT_EQ(proxy.Connections(), 2);
}

TEST(ProxyAddressTest, ReadsTheProcessProperties) {
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> port;
    bool valid;
  };
  const Case cases[] = {
      {"proxy.example", "3128", true}, {std::nullopt, "3128", false}, {"", "3128", false},
      {"proxy.example", std::nullopt, false}, {"proxy.example", "31x8", false},
      {"proxy.example", " 3128", false}, {"proxy.example", "70000", false},
  };
  for (const Case& c : cases) {
    c.host ? PropertyStore::Set("http.proxyHost", *c.host) : PropertyStore::Remove("http.proxyHost");
    c.port ? PropertyStore::Set("http.proxyPort", *c.port) : PropertyStore::Remove("http.proxyPort");
    if (c.valid) {
      const ProxyAddress address = ProxyAddress::FromProperties();
      EXPECT_EQ(address.host, *c.host);
      EXPECT_EQ(address.port, 3128);
    } else {
      EXPECT_THROW(ProxyAddress::FromProperties(), std::invalid_argument);
    }
  }
  PropertyStore::Remove("http.proxyHost");
  PropertyStore::Remove("http.proxyPort");
}

}  // namespace
}  // namespace qln::rtmp
