/*
 * Writes a squid configuration for one access mode into a temporary folder, runs squid on it and
 * waits for the port. The mode changes only the access rules; the rest of the configuration is
 * shared. Tests then read the access log in the same folder to see what squid did with their
 * requests.
 */
#include "support/peers/SquidProxy.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/fakes/WaitUntil.h"

namespace qln::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNtlmHelper = "/usr/lib/squid/ntlm_fake_auth";
constexpr const char* kBasicHelper = "/usr/lib/squid/basic_fake_auth";
constexpr auto kStartTimeout = std::chrono::seconds(30);

// Gives the rules that stand before the closing "http_access deny all". squid takes the first
// http_access line that matches, so whatever no line here allows is denied, and in RefuseConnect
// the denial must come before the general allow.
std::string AccessRules(SquidProxy::eMode mode) {
  switch (mode) {
    case SquidProxy::eMode::Open:
      return "http_access allow localhost\n";
    case SquidProxy::eMode::NtlmRequired:
      return std::string("auth_param ntlm program ") + kNtlmHelper +
             "\nauth_param ntlm children 2\nacl authed proxy_auth REQUIRED\n"
             "http_access allow authed\n";
    case SquidProxy::eMode::BasicRequired:
      return std::string("auth_param basic program ") + kBasicHelper +
             "\nauth_param basic children 2\nauth_param basic realm Quillon test\n"
             "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n";
    case SquidProxy::eMode::RefuseConnect:
      return "acl CONNECT method CONNECT\nhttp_access deny CONNECT\nhttp_access allow localhost\n";
  }
  return {};
}

// squid refuses service names with anything but letters and digits.
std::string UniqueName() {
  // The process id keeps test processes apart and the counter keeps the servers of one process
  // apart: process 812 gets qlnsquid812x0, then qlnsquid812x1.
  static std::atomic<int> counter{0};
  return "qlnsquid" + std::to_string(getpid()) + "x" + std::to_string(counter++);
}

}  // namespace

bool SquidProxy::Available() {
  // Both helpers are required, even for the modes that use neither, so one check covers every
  // mode.
  return !FindProgram("squid").empty() && access(kNtlmHelper, X_OK) == 0 &&
         access(kBasicHelper, X_OK) == 0;
}

SquidProxy::SquidProxy(eMode mode) {
  port_ = FreeTcpPort();
  const fs::path dir = dir_.path();
  // squid keeps one address per name from a hosts file, the last one listed: with the stock
  // "::1 localhost" line after "127.0.0.1 localhost" it tunnels "localhost" to ::1 only, where
  // the IPv4-only fixture servers are not.
  WriteFile(dir / "hosts", "127.0.0.1 localhost\n");
  const std::string config =
      "http_port 127.0.0.1:" + std::to_string(port_) + "\n" +
      "pid_filename " + (dir / "squid.pid").string() + "\n" +
      "cache_log " + (dir / "cache.log").string() + "\n" +
      "access_log stdio:" + (dir / "access.log").string() + "\n" +
      "coredump_dir " + dir.string() + "\n" +
      "cache deny all\n"
      "netdb_filename none\n"
      "pinger_enable off\n"
      "shutdown_lifetime 0 seconds\n"
      "hosts_file " + (dir / "hosts").string() + "\n" +
      (getuid() == 0 ? "cache_effective_user proxy\n" : "") + AccessRules(mode) +
      "http_access deny all\n";
  WriteFile(dir / "squid.conf", config);
  // squid drops to the user "proxy" when started as root; its folder must be writable then.
  if (getuid() == 0) {
    if (const passwd* pw = getpwnam("proxy")) {
      for (const auto& p : {dir, dir / "squid.conf", dir / "hosts"}) {
        if (chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
      }
    }
  }
  Subprocess::Options options;
  // With -N squid stays in the started process instead of detaching as a daemon, so process_
  // stands for squid itself.
  options.argv = {FindProgram("squid"), "-N", "-n", UniqueName(), "-f", (dir / "squid.conf").string()};
  options.stdoutPath = dir / "stdout.log";
  options.stderrPath = dir / "stderr.log";
  process_ = std::make_unique<Subprocess>(options);
  // An open port alone does not prove the start, since another program may have taken the free
  // port first; squid must also still be running.
  if (!WaitForTcpPort(port_, kStartTimeout) || !process_->Running()) {
    // The message points at the folder, so its logs have to outlast this object.
    dir_.Keep();
    throw std::runtime_error("squid did not start; see " + dir.string());
  }
}

SquidProxy::~SquidProxy() { process_.reset(); }

std::string SquidProxy::AccessLog() const { return ReadFile(dir_ / "access.log"); }

bool SquidProxy::WaitForAccessLog(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return AccessLog().find(text) != std::string::npos; }, timeout,
                   std::chrono::milliseconds(50));
}

}  // namespace qln::test
