#pragma once
// nginx run from a config in a private temporary folder, for tests that need a real HTTP,
// HTTPS, RTMP or stream peer. The config body may use "@PORT@" (a free loopback port chosen
// here) and "@DIR@" (the private folder); the server is stopped on destruction.
#include <memory>
#include <string>

#include "support/fakes/TestEnv.h"

namespace qln::test {

class NginxServer {
 public:
  // `body` holds the top-level blocks ("http { ... }", "rtmp { ... }", "stream { ... }");
  // `preamble` goes before them (e.g. "load_module ...;"). Throws when nginx is missing or
  // does not come up.
  explicit NginxServer(const std::string& body, const std::string& preamble = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The error log so far, for failure messages.
  std::string ErrorLog() const;

  // An "http { ... }" block around `servers` that keeps every temporary file and log of nginx
  // inside the private folder (the packaged defaults point at folders a test cannot use).
  static std::string HttpBlock(const std::string& servers);

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Subprocess> process_;
};

}  // namespace qln::test
