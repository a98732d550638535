#pragma once
// Decryption of start-up link payloads. The web platform writes a launch's field list as
// AES-128-CBC with PKCS#5 padding under the deployment's link key and IV, carried as Base64;
// this program never encrypts.
#include <array>
#include <cstdint>
#include <string>

namespace qln {

class Encryption {
 public:
  // Builds the process-wide cipher state unless it is already there.
  Encryption();

  // Only for its side effect: the shared cipher state is ready once it returns.
  static Encryption GetEncryption();

  // The UTF-8 plaintext (malformed sequences become U+FFFD), or "" on any failure (logged).
  // Every call starts from the IV; nothing carries over between calls. Never throws.
  std::string Decrypt(const std::string& value) const;

  // Drops the shared cipher state; Decrypt fails until the next construction builds it again.
  static void Clear();

 private:
  void init();

  std::array<uint8_t, 16> key_{};
  std::array<uint8_t, 16> iv_{};
};

}  // namespace qln
