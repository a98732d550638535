#include "support/TestCertificates.h"

#include <stdexcept>

#include "support/TestEnv.h"

namespace qln::test {
namespace {

void OpenSsl(std::vector<std::string> args) {
  args.insert(args.begin(), FindProgram("openssl"));
  const RunResult result = Run(args, std::chrono::seconds(30));
  if (result.status != 0) throw std::runtime_error("openssl failed: " + result.err);
}

}  // namespace

TestAuthority::TestAuthority(const std::filesystem::path& folder, const std::string& name)
    : folder_(folder / name), certificate_(folder_ / "ca.pem"), key_(folder_ / "ca.key") {
  std::filesystem::create_directories(folder_);
  OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", key_.string(), "-out", certificate_.string(), "-days", "2", "-subj",
           "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
}

ServerCertificate TestAuthority::Issue(const std::string& host) const {
  const std::filesystem::path base = folder_ / host;
  const ServerCertificate issued{base.string() + ".pem", base.string() + ".key"};
  const std::string request = base.string() + ".csr";
  const std::string extensions = base.string() + ".ext";
  WriteFile(extensions, "subjectAltName=DNS:" + host +
                            "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  OpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           issued.key.string(), "-out", request, "-subj", "/CN=" + host});
  OpenSsl({"x509", "-req", "-in", request, "-CA", certificate_.string(), "-CAkey", key_.string(),
           "-CAcreateserial", "-out", issued.certificate.string(), "-days", "2", "-extfile", extensions});
  return issued;
}

}  // namespace qln::test
