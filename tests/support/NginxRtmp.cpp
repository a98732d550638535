#include "support/NginxRtmp.h"

#include <sys/stat.h>

#include <stdexcept>

namespace qln::test {
namespace fs = std::filesystem;
namespace {

constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
constexpr int kStartAttempts = 3;  // another test may take the free port first

}  // namespace

bool NginxRtmp::Available() { return !FindProgram("nginx").empty() && fs::exists(kModule); }

NginxRtmp::NginxRtmp() : NginxRtmp(Options{}) {}

NginxRtmp::NginxRtmp(Options options) : options_(std::move(options)) {
  fs::create_directories(recordPath());
  // The worker runs as nobody and must write the recordings.
  chmod(recordPath().c_str(), 0777);
  chmod(dir_.path().c_str(), 0777);
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (TryStart()) return;
  }
  throw std::runtime_error("nginx did not start: " + errorLog());
}

NginxRtmp::~NginxRtmp() = default;

bool NginxRtmp::TryStart() {
  port_ = FreeTcpPort();
  std::string application = "live on;\n";
  if (options_.record) {
    application += "record all;\nrecord_path " + recordPath().string() + ";\n";
  }
  application += options_.extraApplicationDirectives;
  const std::string config =
      "load_module " + std::string(kModule) + ";\n" +
      "daemon off;\n"
      "pid " + (dir_ / "nginx.pid").string() + ";\n" +
      "error_log " + (dir_ / "error.log").string() + " debug;\n" +
      "events { worker_connections 64; }\n"
      "rtmp { server {\n"
      "  listen 127.0.0.1:" + std::to_string(port_) + ";\n" +
      "  chunk_size " + std::to_string(options_.chunkSize) + ";\n" +
      "  application " + options_.application + " {\n" + application + "  }\n"
      "} }\n";
  WriteFile(dir_ / "nginx.conf", config);
  Subprocess::Options run;
  run.argv = {FindProgram("nginx"), "-p", dir_.path().string(), "-e",
              (dir_ / "error.log").string(), "-c", (dir_ / "nginx.conf").string()};
  run.stdoutPath = dir_ / "stdout.log";
  run.stderrPath = dir_ / "stderr.log";
  process_ = std::make_unique<Subprocess>(run);
  if (WaitForTcpPort(port_, std::chrono::seconds(10)) && process_->Running()) return true;
  process_.reset();
  return false;
}

std::string NginxRtmp::url() const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + options_.application;
}

std::string NginxRtmp::errorLog() const {
  std::string text;
  for (const char* name : {"stderr.log", "error.log"}) {
    if (fs::exists(dir_ / name)) text += ReadFile(dir_ / name);
  }
  // The debug log is long; the end holds the failure.
  constexpr size_t kTail = 4000;
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

}  // namespace qln::test
