#include "net/rtmp/OutboundHandshake.h"

#include <gtest/gtest.h>

#include "support/fakes/Bytes.h"

#include <algorithm>
#include <string>

#include "net/rtmp/HandshakeDigest.h"
#include "net/rtmpcore/handshake_crypto.h"

namespace qln::rtmp {
namespace {

using test::ToHex;
using test::SeededBytes;

using handshake::kPacketSize;
using handshake::Scheme;
using handshake::Sha256Digest;
using Packet = std::array<uint8_t, kPacketSize>;
using Key = rtmpcore::DhKeyPair::Key;

// Bytes (7n + 3) mod 256: a fixed packet whose digests were computed independently.
Packet PatternPacket() {
  Packet packet{};
  for (size_t n = 0; n < packet.size(); ++n) packet[n] = static_cast<uint8_t>(n * 7 + 3);
  return packet;
}

Packet PacketAt(const std::vector<uint8_t>& bytes, size_t at) {
  Packet packet{};
  std::copy_n(bytes.begin() + at, packet.size(), packet.begin());
  return packet;
}

Packet C1Of(const std::vector<uint8_t>& c0c1) { return PacketAt(c0c1, 1); }

// The server half, written from the layout: answers a C0+C1 with S1+S2 and keeps its ciphers.
class FakeServer {
 public:
  explicit FakeServer(Scheme scheme, uint32_t seed = 99) : scheme_(scheme), random_(SeededBytes(seed)), keyPair_(random_) {}

  std::vector<uint8_t> Reply(const std::vector<uint8_t>& c0c1) { return Reply(c0c1, keyPair_.publicKey()); }

  // S1 carries publicKey (which may be a bad one) at the scheme's position.
  std::vector<uint8_t> Reply(const std::vector<uint8_t>& c0c1, const Key& publicKey) {
    const Packet c1 = C1Of(c0c1);
    clientDigestOffset_ = handshake::DigestOffset(Scheme::kZero, c1);
    std::copy_n(c1.begin() + clientDigestOffset_, clientDigest_.size(), clientDigest_.begin());
    std::copy_n(c1.begin() + handshake::PublicKeyOffset(Scheme::kZero, c1), clientKey_.size(), clientKey_.begin());

    random_(s1_.data(), s1_.size());
    std::fill_n(s1_.begin(), 8, uint8_t{0});
    std::copy(publicKey.begin(), publicKey.end(), s1_.begin() + handshake::PublicKeyOffset(scheme_, s1_));
    s1Digest_ = handshake::WriteDigest(s1_, scheme_, handshake::ServerKeyPrefix());

    random_(s2_.data(), s2_.size());
    const Sha256Digest signature = handshake::Signature(s2_, handshake::ServerFullKey(), clientDigest_);
    std::copy(signature.begin(), signature.end(), s2_.begin() + handshake::kSignedLength);

    std::vector<uint8_t> reply(s1_.begin(), s1_.end());
    reply.insert(reply.end(), s2_.begin(), s2_.end());
    return reply;
  }

  // The server's ciphers: it receives with the key the client sends with, and the other way round.
  void SetUpCiphers(size_t skip) {
    const Key secret = keyPair_.SharedSecret(clientKey_);
    const Sha256Digest inKey = rtmpcore::HmacSha256(secret, keyPair_.publicKey());
    const Sha256Digest outKey = rtmpcore::HmacSha256(secret, clientKey_);
    in_.emplace(std::span<const uint8_t>(inKey).first(16));
    out_.emplace(std::span<const uint8_t>(outKey).first(16));
    std::vector<uint8_t> zeros(skip);
    in_->Process(zeros.data(), zeros.size());
    out_->Process(zeros.data(), zeros.size());
  }

  const Sha256Digest& s1Digest() const { return s1Digest_; }
  rtmpcore::Rc4& in() { return *in_; }
  rtmpcore::Rc4& out() { return *out_; }

 private:
  Scheme scheme_;
  RandomSource random_;
  rtmpcore::DhKeyPair keyPair_;
  size_t clientDigestOffset_ = 0;
  Sha256Digest clientDigest_{};
  Key clientKey_{};
  Packet s1_{};
  Packet s2_{};
  Sha256Digest s1Digest_{};
  std::optional<rtmpcore::Rc4> in_;
  std::optional<rtmpcore::Rc4> out_;
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// --- byte layout --------------------------------------------------------------------------

struct PositionCase {
  Scheme scheme;
  size_t sumAt;                  // first of the four bytes that place the field
  std::array<uint8_t, 4> bytes;  // their values
  size_t digest;                 // expected digest position (when sumAt places the digest)
  size_t key;                    // expected key position (when sumAt places the key)
};

TEST(HandshakeLayout, DigestAndKeyPositionsFollowTheSumOfFourBytes) {
  const PositionCase cases[] = {
      {Scheme::kZero, 8, {0, 0, 0, 0}, 12, 0},
      {Scheme::kZero, 8, {255, 255, 255, 255}, 1020 % 728 + 12, 0},  // 304
      {Scheme::kZero, 8, {182, 182, 182, 182}, 12, 0},                // 728 wraps to the start
      {Scheme::kZero, 8, {181, 182, 182, 182}, 727 + 12, 0},          // 739: the last place
      {Scheme::kZero, 1532, {0, 0, 0, 0}, 0, 772},
      {Scheme::kZero, 1532, {255, 255, 255, 255}, 0, 1020 % 632 + 772},  // 1160
      {Scheme::kZero, 1532, {158, 158, 158, 158}, 0, 772},               // 632 wraps
      {Scheme::kZero, 1532, {157, 158, 158, 158}, 0, 631 + 772},         // 1403: ends at 1531
      {Scheme::kOne, 772, {0, 0, 0, 0}, 776, 0},
      {Scheme::kOne, 772, {181, 182, 182, 182}, 727 + 776, 0},  // 1503: ends at the packet's end
      {Scheme::kOne, 772, {1, 2, 3, 4}, 10 + 776, 0},
      {Scheme::kOne, 768, {0, 0, 0, 0}, 0, 8},
      {Scheme::kOne, 768, {157, 158, 158, 158}, 0, 631 + 8},  // 639: ends at 767
      {Scheme::kOne, 768, {255, 255, 255, 255}, 0, 1020 % 632 + 8},
  };
  for (const PositionCase& c : cases) {
    Packet packet{};
    std::copy(c.bytes.begin(), c.bytes.end(), packet.begin() + c.sumAt);
    if (c.digest) {
      EXPECT_EQ(handshake::DigestOffset(c.scheme, packet), c.digest) << "bytes at " << c.sumAt;
    } else {
      EXPECT_EQ(handshake::PublicKeyOffset(c.scheme, packet), c.key) << "bytes at " << c.sumAt;
    }
  }
}

TEST(HandshakeLayout, KeysAreTheSharedConstants) {
  const std::string clientPrefix = "Genuine Adobe Flash Player 001";
  const std::string serverPrefix = "Genuine Adobe Flash Media Server 001";
  const std::string tail = "f0eec24a8068bee82e00d0d1029e7e576eec5d2d29806fab93b8e636cfeb31ae";
  EXPECT_EQ(ToHex(handshake::ClientKeyPrefix()), ToHex(Bytes(clientPrefix)));
  EXPECT_EQ(ToHex(handshake::ServerKeyPrefix()), ToHex(Bytes(serverPrefix)));
  EXPECT_EQ(ToHex(handshake::ClientFullKey()), ToHex(Bytes(clientPrefix)) + tail);
  EXPECT_EQ(ToHex(handshake::ServerFullKey()), ToHex(Bytes(serverPrefix)) + tail);
}

TEST(HandshakeLayout, DigestsAndSignaturesMatchIndependentlyComputedValues) {
  // Expected values from a separate HMAC-SHA256 implementation over the pattern packet.
  const Packet packet = PatternPacket();
  EXPECT_EQ(handshake::DigestOffset(Scheme::kZero, packet), 290u);
  EXPECT_EQ(handshake::DigestOffset(Scheme::kOne, packet), 942u);
  EXPECT_EQ(handshake::PublicKeyOffset(Scheme::kZero, packet), 1106u);
  EXPECT_EQ(handshake::PublicKeyOffset(Scheme::kOne, packet), 62u);
  EXPECT_EQ(ToHex(handshake::PacketDigest(packet, 290, handshake::ClientKeyPrefix())),
            "36d27b365b84e5e55f376e2f24f3a7dd6b8b5e9b002f035f99366c07e43b8d41");
  EXPECT_EQ(ToHex(handshake::PacketDigest(packet, 942, handshake::ServerKeyPrefix())),
            "01d1722f262d0920a2fd6c2cff614d034585bbacbc28b5c77a88ca2fc0c3b984");
  Sha256Digest peerDigest{};
  peerDigest.fill(0x11);
  EXPECT_EQ(ToHex(handshake::Signature(packet, handshake::ClientFullKey(), peerDigest)),
            "7b411712fd40ab8e790a01b959b4b190c25e888aae2d0513c6ce7e73aee60945");
  EXPECT_EQ(ToHex(handshake::Signature(packet, handshake::ServerFullKey(), peerDigest)),
            "12259071c56b4129ce9b33be0383e4617868499b12ac5a5ccb57327336d7dd0e");
}

// --- C0 + C1 ------------------------------------------------------------------------------

TEST(OutboundHandshake, C0C1CarriesTypeZeroTimeVersionAndAScheme0ClientDigest) {
  for (uint8_t type : {OutboundHandshake::kTypePlain, OutboundHandshake::kTypeEncrypted}) {
    OutboundHandshake hs(SeededBytes(1));
    hs.setHandshakeType(type);
    EXPECT_EQ(hs.getHandshakeType(), type);
    const std::vector<uint8_t> c0c1 = hs.doHandshake();
    ASSERT_EQ(c0c1.size(), 1537u);
    EXPECT_EQ(c0c1[0], type);
    EXPECT_EQ(ToHex(std::span(c0c1).subspan(1, 8)), "0000000080000702");
    const Packet c1 = C1Of(c0c1);
    EXPECT_TRUE(handshake::HasValidDigest(c1, Scheme::kZero, handshake::ClientKeyPrefix()));
    EXPECT_FALSE(handshake::HasValidDigest(c1, Scheme::kZero, handshake::ServerKeyPrefix()));
    // The rest is the random source's: its first bytes land at offset 8.
    std::array<uint8_t, 4> first{};
    SeededBytes(1)(first.data(), first.size());
    EXPECT_EQ(ToHex(std::span(c1).subspan(8, 4)), ToHex(first));
  }
}

TEST(OutboundHandshake, SameRandomSourceGivesTheSamePackets) {
  auto run = [](uint32_t seed) {
    OutboundHandshake hs(SeededBytes(seed));
    hs.setHandshakeType(OutboundHandshake::kTypeEncrypted);
    std::vector<uint8_t> bytes = hs.doHandshake();
    FakeServer server(Scheme::kZero);
    const std::vector<uint8_t> c2 = hs.doHandshake(server.Reply(bytes)).value();
    bytes.insert(bytes.end(), c2.begin(), c2.end());
    return bytes;
  };
  EXPECT_EQ(run(4), run(4));
  EXPECT_NE(run(4), run(5));
}

TEST(OutboundHandshake, VersionOverrideForTestsKeepsTheDigestValid) {
  OutboundHandshake hs(SeededBytes(2));
  hs.setClientVersionForTest({9, 0, 124, 2});
  const std::vector<uint8_t> c0c1 = hs.doHandshake();
  EXPECT_EQ(ToHex(std::span(c0c1).subspan(5, 4)), "09007c02");
  EXPECT_TRUE(handshake::HasValidDigest(C1Of(c0c1), Scheme::kZero, handshake::ClientKeyPrefix()));
}

// --- S1 + S2 and C2 -----------------------------------------------------------------------

TEST(OutboundHandshake, WaitsForTheWholeServerReply) {
  OutboundHandshake hs(SeededBytes(3));
  FakeServer server(Scheme::kZero);
  const std::vector<uint8_t> reply = server.Reply(hs.doHandshake());
  EXPECT_FALSE(hs.doHandshake(std::span(reply).first(0)).has_value());
  EXPECT_FALSE(hs.doHandshake(std::span(reply).first(3071)).has_value());
  EXPECT_EQ(hs.getCipherIn(), nullptr);
  EXPECT_TRUE(hs.doHandshake(reply).has_value());
}

TEST(OutboundHandshake, EncryptedSessionCiphersInteroperateWithEitherServerScheme) {
  for (Scheme scheme : {Scheme::kZero, Scheme::kOne}) {
    SCOPED_TRACE(scheme == Scheme::kZero ? "scheme 0" : "scheme 1");
    OutboundHandshake hs(SeededBytes(6));
    hs.setHandshakeType(OutboundHandshake::kTypeEncrypted);
    FakeServer server(scheme);
    const std::optional<std::vector<uint8_t>> c2 = hs.doHandshake(server.Reply(hs.doHandshake()));
    ASSERT_TRUE(c2.has_value());
    ASSERT_EQ(c2->size(), kPacketSize);
    // C2 signs the digest of S1 with the full client key.
    const Sha256Digest expected =
        handshake::Signature(PacketAt(*c2, 0), handshake::ClientFullKey(), server.s1Digest());
    EXPECT_EQ(ToHex(std::span(*c2).subspan(handshake::kSignedLength)), ToHex(expected));

    // Both keystreams stand at 1536 when the first encrypted byte is sent or received.
    server.SetUpCiphers(kPacketSize);
    std::vector<uint8_t> sent = Bytes("client to server");
    hs.getCipherOut()->Process(sent.data(), sent.size());
    EXPECT_NE(sent, Bytes("client to server"));
    server.in().Process(sent.data(), sent.size());
    EXPECT_EQ(sent, Bytes("client to server"));
    std::vector<uint8_t> received = Bytes("server to client");
    server.out().Process(received.data(), received.size());
    hs.getCipherIn()->Process(received.data(), received.size());
    EXPECT_EQ(received, Bytes("server to client"));
  }
}

TEST(OutboundHandshake, PlainSessionComputesCiphersWithoutAdvancingThem) {
  OutboundHandshake hs(SeededBytes(7));
  FakeServer server(Scheme::kZero);
  ASSERT_TRUE(hs.doHandshake(server.Reply(hs.doHandshake())).has_value());
  ASSERT_NE(hs.getCipherIn(), nullptr);
  ASSERT_NE(hs.getCipherOut(), nullptr);
  server.SetUpCiphers(0);
  std::vector<uint8_t> received = Bytes("keystream at 0");
  server.out().Process(received.data(), received.size());
  hs.getCipherIn()->Process(received.data(), received.size());
  EXPECT_EQ(received, Bytes("keystream at 0"));
}

TEST(OutboundHandshake, RefusesAnS1ThatVerifiesWithNeitherScheme) {
  OutboundHandshake hs(SeededBytes(8));
  FakeServer server(Scheme::kZero);
  std::vector<uint8_t> reply = server.Reply(hs.doHandshake());
  const size_t offset = handshake::DigestOffset(Scheme::kZero, PacketAt(reply, 0));
  reply[offset] ^= 0x01;
  EXPECT_THROW(hs.doHandshake(reply), HandshakeError);
  EXPECT_EQ(hs.getCipherIn(), nullptr);
}

TEST(OutboundHandshake, ABadS2OnlyWarns) {
  for (bool zeroStart : {false, true}) {
    OutboundHandshake hs(SeededBytes(9));
    FakeServer server(Scheme::kOne);
    std::vector<uint8_t> reply = server.Reply(hs.doHandshake());
    if (zeroStart) {
      std::fill_n(reply.begin() + kPacketSize, 4, uint8_t{0});
    } else {
      reply.back() ^= 0x80;  // the signature's last byte
    }
    const std::optional<std::vector<uint8_t>> c2 = hs.doHandshake(reply);
    ASSERT_TRUE(c2.has_value());
    EXPECT_EQ(c2->size(), kPacketSize);
  }
}

TEST(OutboundHandshake, ServerKeyOutsideTheGroupRangeFailsAnEncryptedHandshakeOnly) {
  Key zero{};
  Key one{};
  one.back() = 1;
  Key ones{};
  ones.fill(0xFF);
  for (const Key& bad : {zero, one, ones}) {
    OutboundHandshake encrypted(SeededBytes(10));
    encrypted.setHandshakeType(OutboundHandshake::kTypeEncrypted);
    FakeServer server(Scheme::kZero);
    EXPECT_THROW(encrypted.doHandshake(server.Reply(encrypted.doHandshake(), bad)), HandshakeError);
    EXPECT_EQ(encrypted.getCipherOut(), nullptr);

    // A plain session never uses the ciphers, so the bytes there need not be a key.
    OutboundHandshake plain(SeededBytes(10));
    FakeServer plainServer(Scheme::kZero);
    EXPECT_TRUE(plain.doHandshake(plainServer.Reply(plain.doHandshake(), bad)).has_value());
    EXPECT_EQ(plain.getCipherOut(), nullptr);
  }
}

TEST(OutboundHandshake, ServerReplyBeforeC0C1IsRefused) {
  OutboundHandshake hs(SeededBytes(11));
  std::vector<uint8_t> reply(OutboundHandshake::kServerReplySize);
  EXPECT_THROW(hs.doHandshake(reply), HandshakeError);
}

}  // namespace
}  // namespace qln::rtmp
