#include "net/rtmp/HandshakeDigest.h"

#include <algorithm>
#include <openssl/crypto.h>

namespace qln::rtmp::handshake {
namespace {

// Where the two schemes keep the four bytes whose sum places the digest or key, and the ranges.
constexpr size_t kDigestRange = 728;  // digest offsets spread over [base, base + 728)
constexpr size_t kKeyRange = 632;     // public-key offsets spread over [base, base + 632)

size_t SumOfFour(Packet packet, size_t at) {
  return size_t{packet[at]} + packet[at + 1] + packet[at + 2] + packet[at + 3];
}

constexpr std::array<uint8_t, 36> kServerPrefix = {
    'G', 'e', 'n', 'u', 'i', 'n', 'e', ' ', 'A', 'd', 'o', 'b', 'e', ' ', 'F', 'l', 'a', 's',
    'h', ' ', 'M', 'e', 'd', 'i', 'a', ' ', 'S', 'e', 'r', 'v', 'e', 'r', ' ', '0', '0', '1'};
constexpr std::array<uint8_t, 30> kClientPrefix = {
    'G', 'e', 'n', 'u', 'i', 'n', 'e', ' ', 'A', 'd', 'o', 'b', 'e', ' ', 'F',
    'l', 'a', 's', 'h', ' ', 'P', 'l', 'a', 'y', 'e', 'r', ' ', '0', '0', '1'};
// Appended to either prefix to form the full keys.
constexpr std::array<uint8_t, 32> kFullKeyTail = {
    0xF0, 0xEE, 0xC2, 0x4A, 0x80, 0x68, 0xBE, 0xE8, 0x2E, 0x00, 0xD0, 0xD1, 0x02, 0x9E, 0x7E, 0x57,
    0x6E, 0xEC, 0x5D, 0x2D, 0x29, 0x80, 0x6F, 0xAB, 0x93, 0xB8, 0xE6, 0x36, 0xCF, 0xEB, 0x31, 0xAE};

template <size_t N>
constexpr std::array<uint8_t, N + kFullKeyTail.size()> FullKey(const std::array<uint8_t, N>& prefix) {
  std::array<uint8_t, N + kFullKeyTail.size()> key{};
  std::copy(prefix.begin(), prefix.end(), key.begin());
  std::copy(kFullKeyTail.begin(), kFullKeyTail.end(), key.begin() + N);
  return key;
}

constexpr auto kServerFull = FullKey(kServerPrefix);
constexpr auto kClientFull = FullKey(kClientPrefix);

}  // namespace

size_t DigestOffset(Scheme scheme, Packet packet) {
  return scheme == Scheme::kZero ? SumOfFour(packet, 8) % kDigestRange + 12
                                 : SumOfFour(packet, 772) % kDigestRange + 776;
}

size_t PublicKeyOffset(Scheme scheme, Packet packet) {
  return scheme == Scheme::kZero ? SumOfFour(packet, 1532) % kKeyRange + 772
                                 : SumOfFour(packet, 768) % kKeyRange + 8;
}

std::span<const uint8_t> ClientKeyPrefix() { return kClientPrefix; }
std::span<const uint8_t> ServerKeyPrefix() { return kServerPrefix; }
std::span<const uint8_t> ClientFullKey() { return kClientFull; }
std::span<const uint8_t> ServerFullKey() { return kServerFull; }

Sha256Digest PacketDigest(Packet packet, size_t digestOffset, std::span<const uint8_t> keyPrefix) {
  std::array<uint8_t, kSignedLength> message{};
  auto out = std::copy(packet.begin(), packet.begin() + digestOffset, message.begin());
  std::copy(packet.begin() + digestOffset + kDigestSize, packet.end(), out);
  return rtmpcore::HmacSha256(keyPrefix, message);
}

Sha256Digest WriteDigest(MutablePacket packet, Scheme scheme, std::span<const uint8_t> keyPrefix) {
  const size_t offset = DigestOffset(scheme, packet);
  const Sha256Digest digest = PacketDigest(packet, offset, keyPrefix);
  std::copy(digest.begin(), digest.end(), packet.begin() + offset);
  return digest;
}

bool HasValidDigest(Packet packet, Scheme scheme, std::span<const uint8_t> keyPrefix) {
  const size_t offset = DigestOffset(scheme, packet);
  const Sha256Digest digest = PacketDigest(packet, offset, keyPrefix);
  return CRYPTO_memcmp(digest.data(), packet.data() + offset, kDigestSize) == 0;
}

Sha256Digest Signature(Packet packet, std::span<const uint8_t> fullKey, const Sha256Digest& peerDigest) {
  const Sha256Digest key = rtmpcore::HmacSha256(fullKey, peerDigest);
  return rtmpcore::HmacSha256(key, packet.first<kSignedLength>());
}

}  // namespace qln::rtmp::handshake
