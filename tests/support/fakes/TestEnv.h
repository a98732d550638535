#pragma once
// Building blocks for tests that start real programs: a private temporary folder, a free
// loopback port, and child processes that are always ended when the test ends.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QLN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QLN_TEST_SANITIZED 1
#endif
#endif

namespace qln::test {

// This build (and so the programs it starts) runs under AddressSanitizer or ThreadSanitizer:
// their memory use says nothing about the program's own.
#ifdef QLN_TEST_SANITIZED
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// A running process's resident memory and its peak so far, in kibibytes (/proc/PID/status
// VmRSS and VmHWM); none when the process is gone.
struct ResidentMemory {
  long currentKiB = 0;
  long peakKiB = 0;
};
std::optional<ResidentMemory> ResidentMemoryOf(int pid);

// A fresh folder under the system's temporary folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Keeps the folder after the test (for looking at a failure).
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// A TCP port on 127.0.0.1 that nobody listened on a moment ago (bind to port 0, read it back).
int FreeTcpPort();

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool WaitForTcpPort(int port, std::chrono::milliseconds timeout);

// Absolute path of a program on the PATH (or under /usr/sbin, /usr/bin), empty when missing.
std::string FindProgram(const std::string& name);

// A child process with its standard output and error sent to files (or inherited). The child
// is killed when the thread that started it ends, so a test that dies leaves no server behind:
// start long-lived servers from the test's own thread.
class Subprocess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // "NAME=value" entries over the current environment
    std::filesystem::path stdoutPath;  // empty: inherit
    std::filesystem::path stderrPath;  // empty: inherit
    std::filesystem::path stdinPath;   // empty: /dev/null
    std::filesystem::path workDir;     // empty: current
  };
  explicit Subprocess(Options options);
  ~Subprocess();  // SIGTERM, then SIGKILL after a second, then reaps
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  int pid() const { return pid_; }
  bool Running();
  // Exit status (or 128 + signal), or nullopt when still running at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int signal);
  void Stop();

 private:
  // Collects the exit status once the process has ended; true from then on.
  bool Reaped();

  int pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end (killed at the timeout) and returns its exit status and output.
struct RunResult {
  int status = -1;
  bool timedOut = false;
  std::string out;
  std::string err;
};
RunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
              const std::string& stdinText = {});

std::string ReadFile(const std::filesystem::path& path);
// The file's lines, without their line feeds (none when it cannot be read).
std::vector<std::string> ReadLines(const std::filesystem::path& path);

// Every thread's stack of a running process, for a test that found it stuck (empty without
// gdb).
std::string StackDump(int pid);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace qln::test
