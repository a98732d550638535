#pragma once
// A throw-away certificate authority and server certificates made with the openssl command
// line in a test's temporary folder, for TLS peers that our code must verify.
#include <filesystem>
#include <string>
#include <vector>

namespace qln::test {

struct TestCertificate {
  std::filesystem::path cert;  // PEM
  std::filesystem::path key;   // PEM
};

class TestPki {
 public:
  // Makes the CA ("ca.pem", "ca.key") in `dir`. Throws when openssl fails.
  explicit TestPki(std::filesystem::path dir);

  const std::filesystem::path& caCert() const { return ca_.cert; }

  // A server certificate signed by the CA; `subjectAltNames` as openssl writes them, e.g.
  // "IP:127.0.0.1,DNS:localhost". Files "<name>.pem" and "<name>.key".
  TestCertificate Issue(const std::string& name, const std::string& subjectAltNames) const;

 private:
  std::filesystem::path dir_;
  TestCertificate ca_;
};

// A certificate that a client verifying "localhost" against `trusted` must refuse, and the
// reason OpenSSL gives for it.
struct RefusedCertificate {
  TestCertificate certificate;
  std::string reason;
};

// One certificate for "localhost" from another authority (made in `strangerDir`), and one from
// the trusted authority for another host name.
std::vector<RefusedCertificate> RefusedCertificates(const TestPki& trusted,
                                                    const std::filesystem::path& strangerDir);

}  // namespace qln::test
