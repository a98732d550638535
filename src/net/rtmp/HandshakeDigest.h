#pragma once
// Byte layout of the RTMP digest handshake that Flash-compatible media servers expect.
//
//   client                                        server
//   C0 (1 byte: 3 plain, 6 encrypted) + C1 ----->
//                                         <-----  S0 + S1 + S2
//   C2                                    ----->
//   type 6: every later byte, both ways, goes through RC4 whose keystream starts at 1536
//
// C1 and S1 (kPacketSize bytes):
//   0       4       8                                                           1536
//   +-------+-------+---------------------------------------------------------------+
//   | time  |version| random, holding a 32-byte digest and a 128-byte Diffie-Hellman |
//   |       |       | public key at the positions of one of two schemes              |
//   +-------+-------+---------------------------------------------------------------+
//   b[n] is an unsigned byte of the packet:
//   scheme 0: digest at (b[8] + b[9] + b[10] + b[11]) % 728 + 12              12..771
//             key    at (b[1532] + b[1533] + b[1534] + b[1535]) % 632 + 772  772..1531
//   scheme 1: digest at (b[772] + b[773] + b[774] + b[775]) % 728 + 776      776..1535
//             key    at (b[768] + b[769] + b[770] + b[771]) % 632 + 8           8..767
//   digest = HMAC-SHA256(key prefix, the 1504 bytes of the packet around the digest)
//
// C2 and S2 (kPacketSize bytes): random, the last 32 bytes a signature of the peer's packet:
//   signature = HMAC-SHA256(HMAC-SHA256(full key, digest of the peer's C1/S1), bytes 0..1503)
//
// Encrypted sessions (type 6), with the 128-byte Diffie-Hellman shared secret s:
//   client's sending key   = first 16 bytes of HMAC-SHA256(s, server's public key)
//   client's receiving key = first 16 bytes of HMAC-SHA256(s, client's public key)
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/rtmpcore/handshake_crypto.h"

namespace qln::rtmp::handshake {

inline constexpr size_t kPacketSize = 1536;
inline constexpr size_t kDigestSize = rtmpcore::kSha256Size;
inline constexpr size_t kPublicKeySize = rtmpcore::DhKeyPair::kKeySize;
inline constexpr size_t kSignedLength = kPacketSize - kDigestSize;  // what a digest covers
inline constexpr size_t kRc4KeySize = 16;

using Packet = std::span<const uint8_t, kPacketSize>;
using MutablePacket = std::span<uint8_t, kPacketSize>;
using rtmpcore::Sha256Digest;

enum class Scheme {
  kZero,  // digest in the first half, public key in the second (what the client writes)
  kOne,   // public key in the first half, digest in the second
};

size_t DigestOffset(Scheme scheme, Packet packet);
size_t PublicKeyOffset(Scheme scheme, Packet packet);

// The peer-identification keys: fixed strings that every client and server of the digest
// handshake share (not secrets). A prefix keys the C1/S1 digest, a full key the C2/S2 signature.
std::span<const uint8_t> ClientKeyPrefix();  // "Genuine Adobe Flash Player 001", 30 bytes
std::span<const uint8_t> ServerKeyPrefix();  // "Genuine Adobe Flash Media Server 001", 36 bytes
std::span<const uint8_t> ClientFullKey();    // prefix + 32 fixed bytes, 62 bytes
std::span<const uint8_t> ServerFullKey();    // prefix + 32 fixed bytes, 68 bytes

// HMAC-SHA256 keyed with keyPrefix over the packet without the digest at digestOffset.
Sha256Digest PacketDigest(Packet packet, size_t digestOffset, std::span<const uint8_t> keyPrefix);
// Computes the digest of the scheme, writes it in place and returns it.
Sha256Digest WriteDigest(MutablePacket packet, Scheme scheme, std::span<const uint8_t> keyPrefix);
bool HasValidDigest(Packet packet, Scheme scheme, std::span<const uint8_t> keyPrefix);

// The signature that ends a C2/S2 answering a packet whose digest was peerDigest.
Sha256Digest Signature(Packet packet, std::span<const uint8_t> fullKey, const Sha256Digest& peerDigest);

}  // namespace qln::rtmp::handshake
