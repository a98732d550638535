/*
 * Runs rtmpsrv on its fixed port with a named pipe as its standard input, and lets a test re-run
 * itself in a network namespace of its own. RunInPrivateNetwork starts this same executable with a
 * filter for one test and an environment variable set; the re-run sees the variable through
 * InPrivateNetwork and can start the server there.
 */
#include "support/peers/Rtmpsrv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace qln::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInNamespace = "QLN_RTMPSRV_NAMESPACE";

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace

bool Rtmpsrv::Available() { return !FindProgram("rtmpsrv").empty(); }

Rtmpsrv::Rtmpsrv() {
  const std::filesystem::path input = dir_ / "stdin";
  // The pipe is opened below for reading and writing, which on Linux returns at once; a write-only
  // open would wait for a reader that has not started yet.
  if (mkfifo(input.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // rtmpsrv stops at the end of its standard input: hold the pipe open.
  stdinHolder_ = open(input.c_str(), O_RDWR);
  if (stdinHolder_ < 0) throw std::runtime_error("cannot open rtmpsrv's input");
  Subprocess::Options options;
  options.argv = {FindProgram("rtmpsrv"), "-z"};
  options.stdoutPath = dir_ / "rtmpsrv.out";
  options.stderrPath = dir_ / "rtmpsrv.err";
  options.stdinPath = input;
  options.workDir = dir_.path();
  process_ = std::make_unique<Subprocess>(options);
  if (!WaitForTcpPort(kPort, 10s)) throw std::runtime_error("rtmpsrv did not start: " + Log());
}

Rtmpsrv::~Rtmpsrv() {
  Stop();
  if (stdinHolder_ >= 0) close(stdinHolder_);
}

void Rtmpsrv::Stop() {
  if (process_) process_->Stop();
}

std::string Rtmpsrv::Log() const { return ReadFile(dir_ / "rtmpsrv.err"); }

bool InPrivateNetwork() { return std::getenv(kInNamespace) != nullptr; }

// A trial namespace that runs only "true" tells a machine that cannot make one from a test that
// fails inside one.
std::string RunInPrivateNetwork(const std::string& fullName, std::chrono::seconds timeout, bool* skipped) {
  *skipped = Run({"unshare", "-n", "true"}, 10s).status != 0;
  if (*skipped) return {};
  TempDir dir;
  Subprocess::Options options;
  // sh gets the path as $0 and the filter as $1, so neither is parsed as shell text.
  options.argv = {"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$1\"", SelfPath(),
                  "--gtest_filter=" + fullName};
  options.env = {std::string(kInNamespace) + "=1"};
  options.stdoutPath = dir / "out";
  options.stderrPath = dir / "err";
  Subprocess child(options);
  const std::optional<int> status = child.Wait(timeout);
  if (!status) return "timed out\n" + ReadFile(dir / "out") + ReadFile(dir / "err");
  if (*status != 0) return "status " + std::to_string(*status) + "\n" + ReadFile(dir / "out") + ReadFile(dir / "err");
  // A re-run that skipped or ran nothing did not test anything.
  const std::string out = ReadFile(dir / "out");
  if (out.find("[  PASSED  ] 1 test") == std::string::npos) return "the test did not run\n" + out;
  return {};
}

}  // namespace qln::test
