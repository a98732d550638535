/*
 * Makes keys and certificates by running the openssl program, with files in one folder as input
 * and output. The constructor leaves a self-signed CA there, Issue signs server certificates with
 * it, and RefusedCertificates sets two such authorities side by side.
 */
#include "support/peers/TestPki.h"

#include <stdexcept>
#include <vector>

#include "support/fakes/TestEnv.h"

namespace qln::test {
namespace {

constexpr std::chrono::seconds kOpensslTimeout{30};

void Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  const RunResult result = Run(args, kOpensslTimeout);
  if (result.status != 0) throw std::runtime_error("openssl " + args.at(1) + " failed: " + result.err);
}

}  // namespace

TestPki::TestPki(std::filesystem::path dir) : dir_(std::move(dir)) {
  ca_ = {dir_ / "ca.pem", dir_ / "ca.key"};
  // Issue uses this file for its requests too. They do not become CAs by it, because
  // x509_extensions counts only together with -x509. [dn] is empty as the names come from -subj.
  WriteFile(dir_ / "ca.cnf",
            "[req]\ndistinguished_name = dn\nx509_extensions = ca\n[dn]\n"
            "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
            "subjectKeyIdentifier = hash\n");
  Openssl({"req", "-x509", "-config", (dir_ / "ca.cnf").string(), "-newkey", "ec", "-pkeyopt",
           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_.key.string(), "-out",
           ca_.cert.string(), "-days", "2", "-subj", "/CN=Quillon Test CA"});
}

TestCertificate TestPki::Issue(const std::string& name, const std::string& subjectAltNames) const {
  const TestCertificate leaf{dir_ / (name + ".pem"), dir_ / (name + ".key")};
  const auto csr = dir_ / (name + ".csr");
  const auto ext = dir_ / (name + ".ext");
  // The signing step reads the extensions from this file, since openssl does not copy those of a
  // request unless told to.
  WriteFile(ext, "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                 "extendedKeyUsage = serverAuth\nsubjectAltName = " + subjectAltNames + "\n");
  Openssl({"req", "-config", (dir_ / "ca.cnf").string(), "-newkey", "ec", "-pkeyopt",
           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", leaf.key.string(), "-out",
           csr.string(), "-subj", "/CN=" + name});
  Openssl({"x509", "-req", "-in", csr.string(), "-CA", ca_.cert.string(), "-CAkey",
           ca_.key.string(), "-CAcreateserial", "-out", leaf.cert.string(), "-days", "2",
           "-extfile", ext.string()});
  return leaf;
}

std::vector<RefusedCertificate> RefusedCertificates(const TestPki& trusted,
                                                    const std::filesystem::path& strangerDir) {
  std::filesystem::create_directories(strangerDir);
  const TestPki stranger(strangerDir);
  // Each case breaks one condition: the first has the right name and an unknown issuer, the second
  // a known issuer and the wrong name.
  return {{stranger.Issue("localhost", "DNS:localhost"), "unable to get local issuer certificate"},
          {trusted.Issue("wrong", "DNS:wrong.example"), "hostname mismatch"}};
}

}  // namespace qln::test
