// The real-peer fixtures must not outlive a test process that dies (an ASan report aborts it):
// whatever they start has to end with it, or it keeps its port and folder for good.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"
#include "support/peers/NginxServer.h"

namespace qln::test {
namespace {

using namespace std::chrono_literals;

// Whether 127.0.0.1:port still accepts connections once `grace` has passed.
bool StillListening(int port, std::chrono::milliseconds grace) {
  // Listening all along: never a moment in the grace when nothing accepts.
  return !WaitUntil([&] { return !WaitForTcpPort(port, 50ms); }, grace, 50ms);
}

// Whether an HTTP request gets an answer: nginx serves only once its worker runs.
bool Answers(int port) {
  const std::string curl = FindProgram("curl");
  if (curl.empty()) return WaitForTcpPort(port, 5s);
  return Run({curl, "-s", "-o", "/dev/null", "-m", "5",
              "http://127.0.0.1:" + std::to_string(port) + "/"}, 10s)
             .status == 0;
}

// Ends whatever a failed run left listening on our port (found by that port only).
void KillListenersOn(int port) {
  const std::string ss = FindProgram("ss");
  if (ss.empty()) return;
  const RunResult listing = Run({ss, "-Hltnp", "sport = :" + std::to_string(port)}, 10s);
  const std::regex pidPattern("pid=([0-9]+)");
  for (std::sregex_iterator it(listing.out.begin(), listing.out.end(), pidPattern), end; it != end;
       ++it) {
    kill(std::stoi((*it)[1]), SIGKILL);
  }
}

TEST(NginxServerFixture, NothingOutlivesATestProcessThatDies) {
  if (FindProgram("nginx").empty()) GTEST_SKIP() << "needs nginx";
  int report[2];
  // Close-on-exec: the servers the child starts must not hold the report open.
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The dying test: starts the server, tells where it is, and is killed without any clean-up.
    close(report[0]);
    try {
      NginxServer server(NginxServer::HttpBlock(
          "server { listen 127.0.0.1:@PORT@; location / { return 200 \"up\"; } }"));
      if (!Answers(server.port())) _exit(2);
      const std::string line = std::to_string(server.port()) + " " + server.dir().string() + "\n";
      (void)!write(report[1], line.data(), line.size());
      close(report[1]);
      kill(getpid(), SIGKILL);
    } catch (...) {
    }
    _exit(2);
  }
  close(report[1]);
  std::string line;
  char buffer[512];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, n);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "nginx did not start in the child";
  const size_t space = line.find(' ');
  ASSERT_NE(space, std::string::npos);
  const int port = std::stoi(line.substr(0, space));
  const std::filesystem::path dir = line.substr(space + 1, line.size() - space - 2);

  const bool leaked = StillListening(port, 3s);
  if (leaked) KillListenersOn(port);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  EXPECT_FALSE(leaked) << "an nginx process kept listening on " << port;
}

}  // namespace
}  // namespace qln::test
