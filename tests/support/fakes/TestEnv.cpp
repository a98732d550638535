/*
 * Helpers that let a test start real programs, wait for them and read what they wrote. Subprocess
 * forks and execs a child, learns through a pipe whether the exec worked, and keeps the exit
 * status once the child is reaped. Run builds on it: output goes to files in a TempDir, which are
 * read back after the child has been stopped. Waiting for a port or for an exit is polling through
 * WaitUntil.
 */
#include "support/fakes/TestEnv.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/fakes/WaitUntil.h"

extern char** environ;

namespace qln::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qlntest-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the path is taken from the same
  // buffer afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  if (keep_) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

int FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  const int port = ntohs(addr.sin_port);
  // The socket never listened or connected, so closing it leaves no connection state holding the
  // port.
  close(fd);
  return port;
}

bool WaitForTcpPort(int port, std::chrono::milliseconds timeout) {
  const auto accepts = [port] {
    // Each try needs a new socket, as one whose connect failed can't portably be reused. A
    // successful try shows up at the server as a connection that closes without data.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  };
  return WaitUntil(accepts, timeout, std::chrono::milliseconds(20));
}

std::string FindProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The fallback folders come last, so a match on the PATH wins.
  path += ":/usr/sbin:/usr/bin:/sbin:/bin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

Subprocess::Subprocess(Options options) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  // These pointers borrow from options, which the constructor owns by value until after the fork.
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  // An entry replaces the variable of the same name: the C library reads the first one only.
  for (auto& e : options.env) {
    // The prefix includes the equals sign, so setting PATH leaves a variable such as PATHS alone.
    const std::string prefix = e.substr(0, e.find('=') + 1);
    std::erase_if(envStrings, [&](const std::string& old) { return old.rfind(prefix, 0) == 0; });
    envStrings.push_back(e);
  }
  std::vector<char*> envp;
  // Pointers are taken only once envStrings is complete, since adding or erasing entries can move
  // the text.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string in = options.stdinPath.empty() ? "/dev/null" : options.stdinPath.string();
  const std::string out = options.stdoutPath.string();
  const std::string err = options.stderrPath.string();
  const std::string dir = options.workDir.string();

  int report[2];  // carries errno of a failed exec; closes on a successful one
  // Close-on-exec makes success visible: a working exec closes the child's end, and the parent
  // reads zero bytes instead of an errno.
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A test that dies (assertion abort, time-out kill) must not leave its servers behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come; the changed parent
    // pid reveals that.
    if (getppid() != parent) _exit(127);
    auto redirect = [](const char* path, int target, int flags) {
      const int fd = open(path, flags, 0644);
      if (fd < 0 || dup2(fd, target) < 0) return false;
      // open may return the target number itself if that stream was closed; closing it then would
      // undo the redirection.
      if (fd != target) close(fd);
      return true;
    };
    bool ok = redirect(in.c_str(), 0, O_RDONLY);
    if (ok && !out.empty()) ok = redirect(out.c_str(), 1, O_WRONLY | O_CREAT | O_TRUNC);
    if (ok && !err.empty()) ok = redirect(err.c_str(), 2, O_WRONLY | O_CREAT | O_TRUNC);
    // Changing folder comes after the redirections, so relative file paths are resolved against
    // the parent's folder.
    if (ok && !dir.empty()) ok = chdir(dir.c_str()) == 0;
    if (ok) execvpe(argv[0], argv.data(), envp.data());
    // Saved first, as write may change errno. A failed redirection or chdir is reported the same
    // way as a failed exec.
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would never see end of file.
  close(report[1]);
  int error = 0;
  const ssize_t got = read(report[0], &error, sizeof error);
  close(report[0]);
  pid_ = pid;
  if (got == static_cast<ssize_t>(sizeof error)) {
    // Reaps the child here, because a constructor that throws gets no destructor call.
    Wait(std::chrono::milliseconds(1000));
    throw std::runtime_error("cannot start " + options.argv.at(0) + ": " + std::strerror(error));
  }
}

Subprocess::~Subprocess() { Stop(); }

bool Subprocess::Running() { return !Wait(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> Subprocess::Wait(std::chrono::milliseconds timeout) {
  WaitUntil([this] { return Reaped(); }, timeout, std::chrono::milliseconds(5));
  return status_;
}

bool Subprocess::Reaped() {
  // Once reaped, the pid may belong to another process, so waitpid must not be asked again.
  if (status_) return true;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else if (r < 0) {
    // waitpid failed, so no status can be had; storing -1 ends the waiting.
    status_ = -1;
  }
  return status_.has_value();
}

void Subprocess::Signal(int signal) {
  if (!status_ && pid_ > 0) kill(pid_, signal);
}

void Subprocess::Stop() {
  // Does nothing once a status is known, so an explicit Stop followed by the destructor is fine.
  if (pid_ <= 0 || status_) return;
  Signal(SIGTERM);
  if (!Wait(std::chrono::milliseconds(1000))) {
    Signal(SIGKILL);
    Wait(std::chrono::milliseconds(5000));
  }
}

RunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
              const std::string& stdinText) {
  TempDir dir;
  Subprocess::Options options;
  options.argv = argv;
  // With files instead of pipes, a child that prints a lot can't block on a full pipe while nobody
  // reads.
  options.stdoutPath = dir / "out";
  options.stderrPath = dir / "err";
  if (!stdinText.empty()) {
    WriteFile(dir / "in", stdinText);
    options.stdinPath = dir / "in";
  }
  RunResult result;
  {
    Subprocess process(options);
    const auto status = process.Wait(timeout);
    // Recorded before Stop, which gives a timed-out child a status too, such as 143 when SIGTERM
    // ends it.
    result.timedOut = !status.has_value();
    process.Stop();
    result.status = process.Wait(std::chrono::milliseconds(0)).value_or(-1);
  }
  result.out = ReadFile(dir / "out");
  result.err = ReadFile(dir / "err");
  return result;
}

std::string StackDump(int pid) {
  const std::string gdb = FindProgram("gdb");
  if (gdb.empty() || pid <= 0) return {};
  // In batch mode gdb quits after the command and detaches, so the process goes on. Each stack is
  // cut to its 25 innermost frames.
  const auto dump = Run({gdb, "-p", std::to_string(pid), "-batch", "-ex", "thread apply all bt 25"},
                        std::chrono::seconds(60));
  return dump.out;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that can't be opened yields an empty string, not an error.
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::optional<ResidentMemory> ResidentMemoryOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  ResidentMemory memory;
  bool found = false;
  for (std::string line; std::getline(status, line);) {
    long kib = 0;
    // The blank in the format matches the tab and padding after the colon.
    if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1) {
      memory.currentKiB = kib;
      found = true;
    } else if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kib) == 1) {
      memory.peakKiB = kib;
    }
  }
  // A process that has ended but isn't reaped still has a status file, without the VmRSS line.
  if (!found) return std::nullopt;
  return memory;
}

void WriteFile(const fs::path& path, const std::string& content) {
  // Replaces any existing content.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

}  // namespace qln::test
