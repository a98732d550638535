#pragma once
// A certificate authority made for one test, and server certificates it signs, written as PEM
// files into a folder of the test (made with the openssl program, independently of our code).
#include <filesystem>
#include <string>

namespace qln::test {

struct ServerCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

class TestAuthority {
 public:
  // Creates the authority's key and self-signed certificate under `folder`/`name`.
  TestAuthority(const std::filesystem::path& folder, const std::string& name);

  const std::filesystem::path& certificate() const { return certificate_; }
  // A server certificate for the DNS name `host`, signed by this authority.
  ServerCertificate Issue(const std::string& host) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path certificate_;
  std::filesystem::path key_;
};

}  // namespace qln::test
