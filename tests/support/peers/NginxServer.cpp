#include "support/peers/NginxServer.h"

#include <stdexcept>

#include "support/fakes/WaitUntil.h"

namespace qln::test {
namespace {

constexpr int kStartAttempts = 3;  // another test may take the free port before nginx binds it
constexpr std::chrono::seconds kStartTimeout{10};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

NginxServer::NginxServer(const std::string& body, const std::string& preamble) {
  const std::string nginx = FindProgram("nginx");
  if (nginx.empty()) throw std::runtime_error("nginx is not installed");
  const auto conf = dir_ / "nginx.conf";
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    port_ = FreeTcpPort();
    // One process and no workers: the started process is all of nginx, so the kill that ends
    // it when the test process dies (even by a crash) leaves nothing listening behind. A
    // master's workers would live on without it.
    std::string text = preamble + "\ndaemon off;\nmaster_process off;\npid " +
                       (dir_ / "nginx.pid").string() + ";\nerror_log " +
                       (dir_ / "error.log").string() + " info;\nevents { worker_connections 64; }\n" +
                       body + "\n";
    WriteFile(conf, ReplaceAll(ReplaceAll(text, "@PORT@", std::to_string(port_)), "@DIR@", dir_.path().string()));
    Subprocess::Options options;
    options.argv = {nginx, "-p", dir_.path().string(), "-c", conf.string()};
    options.stdoutPath = dir_ / "stdout.log";
    options.stderrPath = dir_ / "stderr.log";
    process_ = std::make_unique<Subprocess>(std::move(options));
    bool listening = false;
    WaitUntil(
        [&] {
          listening = process_->Running() && WaitForTcpPort(port_, std::chrono::milliseconds(100));
          return listening || !process_->Running();
        },
        kStartTimeout);
    if (listening) return;
    process_.reset();
  }
  throw std::runtime_error("nginx did not start: " + ReadFile(dir_ / "stderr.log") + ErrorLog());
}

NginxServer::~NginxServer() { process_.reset(); }

std::string NginxServer::ErrorLog() const { return ReadFile(dir_ / "error.log"); }

std::string NginxServer::HttpBlock(const std::string& servers) {
  return "http {\n"
         "  access_log @DIR@/access.log;\n"
         "  client_body_temp_path @DIR@/client_body;\n"
         "  proxy_temp_path @DIR@/proxy;\n"
         "  fastcgi_temp_path @DIR@/fastcgi;\n"
         "  uwsgi_temp_path @DIR@/uwsgi;\n"
         "  scgi_temp_path @DIR@/scgi;\n" +
         servers + "\n}\n";
}

}  // namespace qln::test
