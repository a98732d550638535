#pragma once
// Cryptography of the RTMP digest handshake: HMAC-SHA256, Diffie-Hellman over the 1024-bit
// MODP group of RFC 2409 (Oakley group 2, generator 2), and the RC4 keystream of encrypted
// sessions. Keys and secrets are fixed-width big-endian byte strings: a value with leading
// zero bytes keeps them, because both ends hash and key with exactly 128 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>

namespace qln::rtmpcore {

inline constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

Sha256Digest HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data);

// A peer's public key that must not be used (outside 1 < y < p-1: it would force a known secret).
class DhPeerKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Our half of a Diffie-Hellman exchange over Oakley group 2.
class DhKeyPair {
 public:
  static constexpr size_t kKeySize = 128;  // public keys and shared secrets, left-padded
  using Key = std::array<uint8_t, kKeySize>;

  // The private value is taken from kKeySize bytes of the random source, reduced into [1, p-2].
  explicit DhKeyPair(const std::function<void(uint8_t*, size_t)>& random);
  ~DhKeyPair();
  DhKeyPair(const DhKeyPair&) = delete;
  DhKeyPair& operator=(const DhKeyPair&) = delete;

  const Key& publicKey() const { return publicKey_; }
  // Throws DhPeerKeyError for a peer key outside 1 < y < p-1, std::runtime_error on a library fault.
  Key SharedSecret(std::span<const uint8_t, kKeySize> peerPublicKey) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Key publicKey_{};
};

// RC4 keystream (the cipher of encrypted RTMP). Written out here rather than taken from
// OpenSSL, whose RC4 lives in the "legacy" provider that would have to be loaded process-wide
// and shipped on every platform; checked against the RFC 6229 vectors.
class Rc4 {
 public:
  explicit Rc4(std::span<const uint8_t> key);
  // Encrypts or decrypts in place and advances the keystream.
  void Process(uint8_t* data, size_t length);

 private:
  std::array<uint8_t, 256> state_{};
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

}  // namespace qln::rtmpcore
