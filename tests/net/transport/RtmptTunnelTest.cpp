// The HTTP tunnel against a scripted HTTP server: the requests in their order and numbering,
// the delay byte, the folding of writes into send bodies, the NTLM rounds through a proxy on
// one connection and their bound through one that closes it, the answers read whatever their
// content type, and the answers that end the tunnel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "net/transport/RtmptTunnel.h"
#include "support/fakes/CapturedLog.h"
#include "support/fakes/FakeNtlmContext.h"
#include "support/fakes/WaitUntil.h"
#include "tools/Base64.h"

namespace qln::rtmp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct Seen {
  int connection = 0;  // from 1, per accepted connection
  std::string line;    // "POST /send/abc/1 HTTP/1.1"
  std::string head;
  std::string body;
  std::string Header(const std::string& name) const {
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t from = at + 4 + name.size();
    return head.substr(from, head.find("\r\n", from) - from);
  }
};

std::string Answer(const std::string& body, const std::string& status = "200 OK",
                   const std::string& extra = "Content-Type: application/x-fcs\r\n") {
  return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A slow link: request bytes are taken this many at a time, with a pause after each read.
struct Pacing {
  size_t readBytes = 65536;
  std::chrono::milliseconds readPause{0};
};

// Serves one request at a time on each connection; `script` answers each request (it may
// block to hold an answer back); its empty answer means "answer nothing, keep reading".
class ScriptedHttpServer {
 public:
  using Script = std::function<std::string(const Seen&)>;
  explicit ScriptedHttpServer(Script script, Pacing pacing = {}) : script_(std::move(script)), pacing_(pacing) {
    acceptor_.open(asio::ip::tcp::v4());
    if (pacing_.readPause.count() > 0) {
      // Small segments and a small window, as on a slow link: the bytes wait on our side.
      acceptor_.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(pacing_.readBytes)));
      acceptor_.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_MAXSEG>(1024));
    }
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedHttpServer() {
    stopped_ = true;
    asio::error_code ignored;
    {
      // A shutdown, unlike a close, wakes a read blocked on another thread.
      std::lock_guard lock(mutex_);
      if (socket_) socket_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
    // And a connection wakes the accept.
    asio::io_context io;
    asio::ip::tcp::socket wake(io);
    wake.connect({asio::ip::address_v4::loopback(), static_cast<uint16_t>(port())}, ignored);
    thread_.join();
    acceptor_.close(ignored);
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool WaitFor(size_t requests, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return seen_.size() >= requests; });
  }

 private:
  void Run() {
    int connection = 0;
    while (!stopped_) {
      asio::error_code error;
      auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
      acceptor_.accept(*socket, error);
      if (error || stopped_) return;
      {
        std::lock_guard lock(mutex_);
        socket_ = socket;
      }
      ++connection;
      std::string in;
      for (;;) {
        size_t headEnd;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
          char buffer[65536];
          const size_t n = socket->read_some(asio::buffer(buffer), error);
          if (error) break;
          in.append(buffer, n);
        }
        if (error) break;
        Seen seen;
        seen.connection = connection;
        seen.head = in.substr(0, headEnd + 2);
        seen.line = seen.head.substr(0, seen.head.find("\r\n"));
        const size_t length = std::stoul(seen.Header("Content-Length"));
        while (in.size() < headEnd + 4 + length) {
          char buffer[65536];
          const size_t n = socket->read_some(asio::buffer(buffer, std::min(sizeof buffer, pacing_.readBytes)), error);
          if (error) break;
          in.append(buffer, n);
          std::this_thread::sleep_for(pacing_.readPause);
        }
        if (error) break;
        seen.body = in.substr(headEnd + 4, length);
        in.erase(0, headEnd + 4 + length);
        {
          std::lock_guard lock(mutex_);
          seen_.push_back(seen);
        }
        changed_.notify_all();
        const std::string answer = script_(seen);
        if (answer == "close") break;
        if (!answer.empty()) asio::write(*socket, asio::buffer(answer), error);
        if (error) break;
      }
    }
  }

  Script script_;
  const Pacing pacing_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::shared_ptr<asio::ip::tcp::socket> socket_;
};

// The tunnel on its own thread, driven as the session drives a stream.
class TunnelTest : public ::testing::Test {
 protected:
  ~TunnelTest() override {
    if (tunnel_) tunnel_->Abort();
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }

  std::shared_ptr<RtmptTunnel> Start(int port, RtmptSettings settings = Fast()) {
    tunnel_ = RtmptTunnel::Create(io_, "127.0.0.1", port, std::move(settings));
    thread_ = std::thread([this] { io_.run(); });
    return tunnel_;
  }
  static RtmptSettings Fast() {
    RtmptSettings settings;
    settings.pollSleep = 100ms;
    settings.readTimeout = 2s;
    settings.connectTimeout = 2s;
    return settings;
  }
  std::exception_ptr Open() {
    std::promise<std::exception_ptr> opened;
    tunnel_->Open([&](std::exception_ptr failure) { opened.set_value(failure); });
    auto future = opened.get_future();
    if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("open did not end");
    return future.get();
  }
  void Write(const std::string& bytes) {
    auto kept = std::make_shared<std::string>(bytes);
    tunnel_->AsyncWriteAll(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kept->data()), kept->size()),
                           [kept, completed = writesCompleted_](std::error_code, size_t) { ++*completed; });
  }
  // What one read gives: the bytes, or the error's text.
  std::string Read() {
    std::promise<std::string> done;
    auto buffer = std::make_shared<std::array<uint8_t, 65536>>();
    tunnel_->AsyncReadSome(*buffer, [&, buffer](std::error_code error, size_t n) {
      done.set_value(error ? "error: " + error.message() : std::string(buffer->begin(), buffer->begin() + n));
    });
    auto future = done.get_future();
    if (future.wait_for(10s) != std::future_status::ready) return "no read";
    return future.get();
  }
  static std::string FailureText(std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(io_)};
  std::thread thread_;
  std::shared_ptr<RtmptTunnel> tunnel_;
  // Writes whose completion has run.
  std::shared_ptr<std::atomic<int>> writesCompleted_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(TunnelTest, RequestsInOrderNumberedAcrossSendAndIdleDelayByteSkipped) {
  std::atomic<int> idles{0};
  ScriptedHttpServer server([&](const Seen& seen) -> std::string {
    if (seen.line.starts_with("POST /open/1 ")) return Answer("abc\n");
    if (seen.line.starts_with("POST /send/")) return Answer(std::string("\x07") + "from server");
    if (seen.line.starts_with("POST /idle/")) return ++idles == 3 ? Answer("\x03more") : Answer("\x02");
    return Answer(std::string(1, '\0'));
  });
  Start(server.port());
  Write("C0C1");
  ASSERT_EQ(FailureText(Open()), "");
  EXPECT_EQ(Read(), "from server");
  EXPECT_EQ(Read(), "more");
  ASSERT_TRUE(server.WaitFor(6));
  tunnel_->Close();
  ASSERT_TRUE(server.WaitFor(7));
  const std::vector<Seen> seen = server.seen();
  EXPECT_EQ(seen[0].line, "POST /open/1 HTTP/1.1");
  EXPECT_EQ(seen[0].body, std::string(1, '\0'));
  EXPECT_EQ(seen[1].line, "POST /send/abc/1 HTTP/1.1");
  EXPECT_EQ(seen[1].body, "C0C1");
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(seen[i].line, "POST /idle/abc/" + std::to_string(i) + " HTTP/1.1");
    EXPECT_EQ(seen[i].body, std::string(1, '\0'));
  }
  EXPECT_EQ(seen.back().line, "POST /close/abc/" + std::to_string(seen.size() - 1) + " HTTP/1.1");
  for (const Seen& s : seen) {
    EXPECT_EQ(s.connection, 1) << s.line;  // one kept-alive connection
    EXPECT_EQ(s.Header("Content-Type"), "application/x-fcs") << s.line;
    EXPECT_EQ(s.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 8.0; Win32; Quillon)");
  }
  EXPECT_EQ(seen[1].Header("Connection"), "Keep-Alive");
  EXPECT_EQ(seen[1].Header("Cache-Control"), "no-cache");
}

// A proxy on the way may pass an answer on in chunks.
TEST_F(TunnelTest, AnswersInChunksAreRead) {
  ScriptedHttpServer server([&](const Seen& seen) -> std::string {
    if (seen.line.starts_with("POST /open/1 ")) return Answer("id\n");
    if (seen.line.starts_with("POST /send/")) {
      return "HTTP/1.1 200 OK\r\nContent-Type: application/x-fcs\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3\r\n\x01" "ab\r\n2\r\ncd\r\n0\r\n\r\n";
    }
    return Answer("\x01");
  });
  Start(server.port());
  Write("C0C1");
  ASSERT_EQ(FailureText(Open()), "");
  EXPECT_EQ(Read(), "abcd");
}

TEST_F(TunnelTest, AnIdleAnswerWithoutBytesIsFollowedByTheSleep) {
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> idleTimes;
  ScriptedHttpServer server([&](const Seen& seen) -> std::string {
    if (seen.line.starts_with("POST /open/1 ")) return Answer("id\n");
    std::lock_guard lock(mutex);
    idleTimes.push_back(std::chrono::steady_clock::now());
    return Answer("\x01");
  });
  RtmptSettings settings = Fast();
  settings.pollSleep = 300ms;
  Start(server.port(), settings);
  ASSERT_EQ(FailureText(Open()), "");
  ASSERT_TRUE(server.WaitFor(4));
  std::lock_guard lock(mutex);
  for (size_t i = 1; i < idleTimes.size(); ++i) EXPECT_GE(idleTimes[i] - idleTimes[i - 1], 300ms);
}

// Writes queued while a request is out go together: whole writes until the body holds more
// than 32768 bytes.
TEST_F(TunnelTest, QueuedWritesAreFoldedIntoBodiesOfAboutTheTargetSize) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ScriptedHttpServer server([&](const Seen& seen) -> std::string {
    if (seen.line.starts_with("POST /open/1 ")) return Answer("id\n");
    if (seen.body == "first") released.wait();
    return Answer("\x01");
  });
  Start(server.port());
  Write("first");
  ASSERT_EQ(FailureText(Open()), "");
  ASSERT_TRUE(server.WaitFor(2));
  for (char c : {'a', 'b', 'c'}) Write(std::string(20000, c));
  // "first", "a" and "b" complete at once, "c" only when taken into a request; the tunnel
  // completes "b" after it took "c" in, so all three wait for the next send.
  ASSERT_TRUE(qln::test::WaitUntil([&] { return *writesCompleted_ == 3; }, 5s));
  release.set_value();
  ASSERT_TRUE(server.WaitFor(4));
  const std::vector<Seen> seen = server.seen();
  // Compared as booleans: a mismatch would print 40000 letters.
  EXPECT_TRUE(seen[2].body == std::string(20000, 'a') + std::string(20000, 'b')) << seen[2].body.size();
  EXPECT_TRUE(seen[3].body == std::string(20000, 'c')) << seen[3].body.size();
  EXPECT_EQ(seen[3].line, "POST /send/id/3 HTTP/1.1");
}

TEST_F(TunnelTest, ProxyNtlmRoundsOnOneConnection) {
  ScriptedHttpServer proxy([&](const Seen& seen) -> std::string {
    const std::string authorization = seen.Header("Proxy-Authorization");
    if (seen.line.find("/open/1") != std::string::npos) {
      if (authorization.empty()) return Answer("", "407 Proxy Authentication Required", "Proxy-Authenticate: NTLM\r\n");
      if (seen.body.size() == 1 && authorization.size() < 80 && seen.Header("Proxy-Connection") == "keep-Alive" &&
          authorization.find("NTLM TlRMTVNTUAAB") == 0) {
        return Answer("", "407 Proxy Authentication Required",
                      "Proxy-Authenticate: NTLM " + base64::Encode(test::FakeNtlmContext::Challenge()) + "\r\n");
      }
      if (authorization.find("NTLM TlRMTVNTUAAD") == 0) return Answer("xyz\n");
    }
    return Answer("\x01");
  });
  RtmptSettings settings = Fast();
  settings.proxy = ProxyAddress{"127.0.0.1", proxy.port()};
  auto record = std::make_shared<test::FakeNtlmContext::Record>();
  settings.ntlmContextFactory = test::FakeNtlmContext::Factory("QLNDOM", "alice", record);
  tunnel_ = nullptr;
  Start(1935, settings);
  ASSERT_EQ(FailureText(Open()), "");
  ASSERT_TRUE(proxy.WaitFor(4));
  const std::vector<Seen> seen = proxy.seen();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].line, "POST http://127.0.0.1:1935/open/1 HTTP/1.1");
    EXPECT_EQ(seen[i].connection, 1);
    EXPECT_EQ(seen[i].Header("Host"), "127.0.0.1:1935");
  }
  EXPECT_EQ(seen[3].line, "POST http://127.0.0.1:1935/idle/xyz/1 HTTP/1.1");
  EXPECT_EQ(seen[3].Header("Proxy-Authorization"), "");
  ASSERT_EQ(record->challenges.size(), 1u);
  EXPECT_EQ(record->challenges[0], test::FakeNtlmContext::Challenge());
}

// A proxy that closes its connection after each 407 (an HTTP/1.0 proxy, or one that ends
// every refusal) forgets the NTLM exchange each time: the open ends after the three requests
// of the exchange, with the refusal, instead of starting it over for ever.
TEST_F(TunnelTest, NtlmThroughAProxyThatClosesAfterEachDemandEndsAfterItsThreeRequests) {
  ScriptedHttpServer proxy([&](const Seen& seen) -> std::string {
    const std::string authorization = seen.Header("Proxy-Authorization");
    // Each connection is a new exchange to this proxy: only a negotiate token gets a challenge.
    const std::string offer = authorization.starts_with("NTLM TlRMTVNTUAAB")
                                  ? "NTLM " + base64::Encode(test::FakeNtlmContext::Challenge())
                                  : "NTLM";
    return Answer("denied", "407 Proxy Authentication Required",
                  "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: " + offer + "\r\nConnection: close\r\n");
  });
  RtmptSettings settings = Fast();
  settings.proxy = ProxyAddress{"127.0.0.1", proxy.port()};
  settings.ntlmContextFactory =
      test::FakeNtlmContext::Factory("QLNDOM", "alice", std::make_shared<test::FakeNtlmContext::Record>());
  test::CapturedLog log;
  Start(1935, settings);
  EXPECT_THAT(FailureText(Open()), HasSubstr("Bad HTTP status returned, line: HTTP/1.1 407 Proxy Authentication "
                                             "Required; body: denied headers:"));
  const std::vector<Seen> seen = proxy.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Header("Proxy-Authorization"), "");
  EXPECT_THAT(seen[1].Header("Proxy-Authorization"), ::testing::StartsWith("NTLM TlRMTVNTUAAB"));
  EXPECT_THAT(seen[2].Header("Proxy-Authorization"), ::testing::StartsWith("NTLM TlRMTVNTUAAD"));
  EXPECT_EQ(seen[2].connection, 3);
  EXPECT_EQ(log.LinesWith("the proxy closed its connection during the exchange, which NTLM needs kept open").size(), 1u);
}

// A filtering proxy may drop or rewrite the content type of the server's answers: the bytes
// still reach the session, and the odd type is logged once.
TEST_F(TunnelTest, AnswersOfAnotherContentTypeOrNoneAreRead) {
  ScriptedHttpServer server([&](const Seen& seen) -> std::string {
    if (seen.line.starts_with("POST /open/1 ")) return Answer("id\n", "200 OK", "");
    if (seen.line == "POST /idle/id/1 HTTP/1.1") return Answer("\x01" "abc", "200 OK", "");
    if (seen.line == "POST /idle/id/2 HTTP/1.1") return Answer("\x01" "def", "200 OK", "Content-Type: text/html\r\n");
    return Answer("\x01");
  });
  test::CapturedLog log;
  Start(server.port());
  ASSERT_EQ(FailureText(Open()), "");
  std::string read;
  while (read.size() < 6) {
    const std::string more = Read();
    ASSERT_FALSE(more.starts_with("error") || more == "no read") << more;
    read += more;
  }
  EXPECT_EQ(read, "abcdef");
  EXPECT_EQ(log.LinesWith("content type").size(), 1u);
  EXPECT_EQ(log.LinesWith("content type \"\" instead of application/x-fcs: its bytes are read all the same").size(), 1u);
}

// A large body on a slow link takes longer than the time-out to go out: only a request that
// makes no progress for that long fails the tunnel.
TEST_F(TunnelTest, ALargeBodyOnASlowLinkIsNoTimeOut) {
  const size_t size = 4u << 20;  // at most 8 KiB every 10 ms: five seconds or more
  ScriptedHttpServer server(
      [&](const Seen& seen) -> std::string {
        if (seen.line.starts_with("POST /open/1 ")) return Answer("id\n");
        if (seen.line.starts_with("POST /send/")) return Answer("\x01" + std::to_string(seen.body.size()));
        return Answer("\x01");
      },
      {8192, 10ms});
  RtmptSettings settings = Fast();
  // Longer than what our side's socket buffers hold takes to drain once the request is out.
  settings.readTimeout = 3s;
  Start(server.port(), settings);
  Write(std::string(size, 's'));
  ASSERT_EQ(FailureText(Open()), "");
  std::promise<std::string> done;
  auto buffer = std::make_shared<std::array<uint8_t, 64>>();
  tunnel_->AsyncReadSome(*buffer, [&, buffer](std::error_code error, size_t n) {
    done.set_value(error ? FailureText(tunnel_->failureCause()) : std::string(buffer->begin(), buffer->begin() + n));
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(future.get(), std::to_string(size));
}

// Answers the tunnel cannot go on with end it with a clear failure, never a hang.
TEST_F(TunnelTest, AnswersThatEndTheTunnel) {
  struct Case {
    const char* name;
    std::string openAnswer;
    std::string idleAnswer;  // "" : nothing, the read time-out
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"status of the open", Answer("no", "503 Service Unavailable", "X-Why: busy\r\n"), "",
       "Bad HTTP status returned, line: HTTP/1.1 503 Service Unavailable; body: no headers:\n\rX-Why:busy\n\rContent-Length:2\n\r"},
      {"empty id", Answer("\n"), "", "The server gave no RTMPT session id"},
      {"id that is no token", Answer("a/../b\r\n"), "", "The server gave an invalid RTMPT session id: \"a/../b\""},
      {"status of a poll", Answer("s1\n"), Answer("gone", "404 Not Found"),
       "Bad HTTP status returned, line: HTTP/1.1 404 Not Found; body: gone"},
      {"body over the limit", Answer("s1\n"), Answer(std::string(2000, 'x')), "Body too large in server answer"},
      {"407 without a proxy", Answer("s1\n"), Answer("", "407 Proxy Authentication Required"),
       "Bad HTTP status returned, line: HTTP/1.1 407"},
      {"silence", Answer("s1\n"), "", "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server([&](const Seen& seen) -> std::string {
      if (seen.line.starts_with("POST /open/1 ")) return c.openAnswer;
      return c.idleAnswer;
    });
    RtmptSettings settings = Fast();
    settings.maxAnswerBytes = 1000;
    settings.readTimeout = 500ms;
    asio::io_context io;
    auto tunnel = RtmptTunnel::Create(io, "127.0.0.1", server.port(), settings);
    std::exception_ptr opened;
    std::string read;
    auto buffer = std::make_shared<std::array<uint8_t, 64>>();
    tunnel->Open([&](std::exception_ptr failure) {
      opened = failure;
      if (failure) return;
      tunnel->AsyncReadSome(*buffer, [&](std::error_code error, size_t) { read = error.message(); });
    });
    io.run_for(5s);
    const std::string failure = FailureText(opened ? opened : tunnel->failureCause());
    EXPECT_THAT(failure, HasSubstr(c.failure));
    if (!opened) {
      EXPECT_FALSE(read.empty()) << "the session's read ends with the tunnel";
    }
  }
}

TEST_F(TunnelTest, ProxyDemandingBasicOnlyFailsTheOpenNamingTheDemand) {
  ScriptedHttpServer proxy([&](const Seen&) -> std::string {
    return Answer("denied", "407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"corp\"\r\n");
  });
  RtmptSettings settings = Fast();
  settings.proxy = ProxyAddress{"127.0.0.1", proxy.port()};
  Start(1935, settings);
  EXPECT_THAT(FailureText(Open()), HasSubstr("Bad HTTP status returned, line: HTTP/1.1 407 Proxy Authentication "
                                             "Required; body: denied headers:\n\rProxy-Authenticate:Basic realm=\"corp\""));
}

}  // namespace
}  // namespace qln::rtmp
