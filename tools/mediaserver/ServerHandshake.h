#pragma once
// Server half of the RTMP digest handshake, for plain (C0 = 3) and encrypted (C0 = 6) sessions.
//
//   client                       stand-in
//   C0 + C1 (1537 bytes) ------>
//                        <------ S0 + S1 + S2 (3073 bytes)
//   C2 (1536 bytes)      ------>
//
// S1 carries our digest (keyed with the server key prefix) in the scheme the client used for C1,
// or in a forced scheme so that tests can reach the client's scheme-1 path; type 6 also puts our
// Diffie-Hellman public key at that scheme's key position. S2 is signed with the full server key
// over the digest found in C1. A C1 without a digest (the old handshake of version 0 clients) is
// answered, for type 3 only, with S2 = C1.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "net/rtmp/HandshakeDigest.h"

namespace qln::mediaserver {

class ServerHandshakeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ServerHandshake {
 public:
  static constexpr size_t kC0C1Size = 1 + rtmp::handshake::kPacketSize;
  static constexpr size_t kC2Size = rtmp::handshake::kPacketSize;
  static constexpr uint8_t kTypePlain = 3;
  static constexpr uint8_t kTypeEncrypted = 6;

  using RandomSource = std::function<void(uint8_t* data, size_t length)>;

  // forcedScheme: the S1 scheme whatever the client used (nullopt: the client's).
  explicit ServerHandshake(std::optional<rtmp::handshake::Scheme> forcedScheme = std::nullopt,
                           RandomSource random = {});
  ~ServerHandshake();
  ServerHandshake(const ServerHandshake&) = delete;
  ServerHandshake& operator=(const ServerHandshake&) = delete;

  // S0 + S1 + S2 for the client's C0 + C1. Throws ServerHandshakeError for a type other than 3 or
  // 6, for an encrypted C1 without a valid digest, or for an unusable client public key.
  std::vector<uint8_t> Answer(std::span<const uint8_t, kC0C1Size> c0c1);

  // Whether C2 answers our S1 as the digest handshake wants (a signature over our S1 digest, or an
  // echo of S1). Some clients send neither, so this is for the log only.
  bool C2Verifies(std::span<const uint8_t, kC2Size> c2) const;

  uint8_t type() const;
  bool encrypted() const { return type() == kTypeEncrypted; }
  // Which scheme C1's digest verified with; nullopt for a C1 without a digest.
  std::optional<rtmp::handshake::Scheme> clientScheme() const;

  // Type 6, after Answer: the keystream that decrypts what the client sends and the one that
  // encrypts what we send, both already past the 1536 bytes that each end skips.
  std::function<void(uint8_t*, size_t)> TakeDecryptor();
  std::function<void(uint8_t*, size_t)> TakeEncryptor();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qln::mediaserver
