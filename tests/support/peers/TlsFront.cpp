/*
 * Runs socat as a child process that accepts TLS on a loopback port and passes the bytes on to a
 * plain TCP port.
 */
#include "support/peers/TlsFront.h"

#include <stdexcept>

namespace qln::test {

using namespace std::chrono_literals;

bool TlsFront::Available() { return !FindProgram("socat").empty(); }

TlsFront::TlsFront(const TestCertificate& certificate, int targetPort) : port_(FreeTcpPort()) {
  // With fork the listener outlives its first connection; with verify=0 clients need no
  // certificate.
  process_ = std::make_unique<Subprocess>(Subprocess::Options{
      {FindProgram("socat"),
       "OPENSSL-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
           certificate.cert.string() + ",key=" + certificate.key.string(),
       "TCP:127.0.0.1:" + std::to_string(targetPort)},
      {}, dir_ / "out", dir_ / "err", {}, {}});
  if (!WaitForTcpPort(port_, 10s)) throw std::runtime_error("socat did not start: " + ReadFile(dir_ / "err"));
}

}  // namespace qln::test
