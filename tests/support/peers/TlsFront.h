#pragma once
// A TLS front before a plain TCP server: socat ends TLS with the given certificate and forwards
// each connection to 127.0.0.1:targetPort (as a TLS-terminating load balancer would before a
// media server).
#include <filesystem>
#include <memory>

#include "support/fakes/TestEnv.h"
#include "support/peers/TestPki.h"

namespace qln::test {

class TlsFront {
 public:
  static bool Available();
  // Starts socat on a free port; throws when it does not come up.
  TlsFront(const TestCertificate& certificate, int targetPort);
  int port() const { return port_; }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Subprocess> process_;
};

}  // namespace qln::test
