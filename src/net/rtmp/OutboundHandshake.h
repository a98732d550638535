#pragma once
// Client half of the RTMP digest handshake, for plain (type 3) and encrypted (type 6) sessions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace qln::rtmp {

class HandshakeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An RC4 keystream; Process encrypts or decrypts in place and advances the keystream.
class Rc4Cipher {
 public:
  virtual ~Rc4Cipher() = default;
  virtual void Process(uint8_t* data, size_t length) = 0;
};

// Fills a buffer with random bytes; injectable so tests get reproducible packets.
using RandomSource = std::function<void(uint8_t* data, size_t length)>;

class OutboundHandshake {
 public:
  static constexpr size_t kPacketSize = 1536;           // C1, C2, S1, S2
  static constexpr size_t kServerReplySize = 2 * 1536;  // S1 + S2 (S0 removed by the decoder)
  static constexpr uint8_t kTypePlain = 3;
  static constexpr uint8_t kTypeEncrypted = 6;

  // Builds C1 at once. Without a random source, OpenSSL's generator is used.
  explicit OutboundHandshake(RandomSource random = {});
  ~OutboundHandshake();

  void setHandshakeType(uint8_t type);
  uint8_t getHandshakeType() const;

  // For tests only: replaces C1's four version bytes; call before doHandshake(). Some test peers
  // take a different handshake variant from the version the program sends.
  void setClientVersionForTest(std::array<uint8_t, 4> version);

  // C0 + C1 (1537 bytes).
  std::vector<uint8_t> doHandshake();
  // With the server's S1 + S2: C2, or nullopt while fewer than 3072 bytes were given.
  // Throws HandshakeError when S1 verifies with neither digest scheme, or, for type 6, when the
  // server's public key is outside 1 < y < p-1.
  std::optional<std::vector<uint8_t>> doHandshake(std::span<const uint8_t> s1s2);

  // Set once S1 has been processed (both types; only type 6 uses them). A plain session whose
  // server put no valid Diffie-Hellman key in S1 has none; an encrypted one fails instead.
  std::shared_ptr<Rc4Cipher> getCipherIn() const;
  std::shared_ptr<Rc4Cipher> getCipherOut() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qln::rtmp
