#pragma once
// A private squid on a free loopback port, configured in a temporary folder: open, demanding
// NTLM (squid's fake NTLM helper accepts any well-formed type 3 message), demanding Basic, or
// refusing every "CONNECT". Its access log tells which user opened which tunnel.
#include <chrono>
#include <memory>
#include <string>

#include "support/fakes/TestEnv.h"

namespace qln::test {

class SquidProxy {
 public:
  enum class eMode {
    Open,            // every CONNECT from loopback is allowed
    NtlmRequired,    // CONNECT needs NTLM
    BasicRequired,   // CONNECT needs Basic
    RefuseConnect,   // CONNECT is denied (403)
  };

  static bool Available();

  // Starts squid and waits for its port; throws std::runtime_error when it does not come up.
  explicit SquidProxy(eMode mode);
  ~SquidProxy();

  int port() const { return port_; }
  std::string AccessLog() const;
  // Waits until the access log holds `text` (squid writes its lines after the fact).
  bool WaitForAccessLog(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Subprocess> process_;
};

}  // namespace qln::test
