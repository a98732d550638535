/*
 * Checks the RC4 cipher, the HMAC-SHA-256 function and the Diffie-Hellman key pair against
 * published vectors and against numbers small enough to work out by hand. The key pair takes its
 * random bytes from a callable passed to its constructor, so a fixed source makes its keys
 * repeatable. Keys and secrets are fixed-size big-endian arrays, and several tests guard the left
 * padding that keeps a short number at full length.
 */
#include "net/rtmpcore/handshake_crypto.h"

#include <gtest/gtest.h>

#include "support/fakes/Bytes.h"
#include <openssl/bn.h>

#include <memory>
#include <string>
#include <vector>

namespace qln::rtmpcore {
namespace {

using test::FromHex;
using test::ToHex;
using test::SeededBytes;

// A random source that yields a 128-byte big-endian number with the given low byte: the private
// value is then 1 + that number.
std::function<void(uint8_t*, size_t)> SmallValue(uint8_t low) {
  return [low](uint8_t* data, size_t length) {
    // Big-endian puts the least significant byte last, so zeroing the rest makes the number equal
    // to low. SmallValue(5) writes 00 ... 00 05, which leads to the private value 6.
    std::fill_n(data, length, uint8_t{0});
    data[length - 1] = low;
  };
}

// Right-aligns the tail in a zeroed key, giving the padded form of a small number: {0x04, 0x00,
// 0x00} stands for 0x040000, or 2^18. An empty tail gives the number zero. The tail must not be
// longer than the key, or the copy would start before the array.
DhKeyPair::Key KeyWithTail(std::vector<uint8_t> tail) {
  DhKeyPair::Key key{};
  std::copy(tail.begin(), tail.end(), key.end() - tail.size());
  return key;
}

struct Rc4Vector {
  std::string key;
  size_t offset;
  std::string keystream;
};

// RFC 6229, section 2: keystream bytes at the given offsets.
const Rc4Vector kRc4Vectors[] = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 1520, "3294f744d8f9790507e70f62e5bbceea"},
    {"0102030405", 1536, "d8729db41882259bee4f825325f5a130"},
    {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 1536, "ffa0b514647ec04f6306b892ae661181"},
    {"833222772a", 0, "80ad97bdc973df8a2e879e92a497efda"},
    {"833222772a", 1536, "6251d87fd4aaae9a7e4ad5c217d3f300"},
};

TEST(Rc4, MatchesRfc6229Keystream) {
  for (const Rc4Vector& v : kRc4Vectors) {
    Rc4 rc4(FromHex(v.key));
    // Running zeros through the cipher moves the keystream forward to the wanted offset. At offset
    // 0 the vector is empty and the call processes no bytes.
    std::vector<uint8_t> skip(v.offset);
    rc4.Process(skip.data(), skip.size());
    // RC4 XORs its keystream into the buffer, so a block of zeros comes out as the keystream
    // itself.
    std::vector<uint8_t> block(16);
    rc4.Process(block.data(), block.size());
    EXPECT_EQ(ToHex(block), v.keystream) << "key " << v.key << " offset " << v.offset;
  }
}

TEST(Rc4, KeystreamContinuesAcrossCallsAndDecrypts) {
  const std::vector<uint8_t> key = FromHex("0102030405");
  std::string text = "one call or many, the same keystream";
  std::vector<uint8_t> whole(text.begin(), text.end());
  Rc4(key).Process(whole.data(), whole.size());
  std::vector<uint8_t> pieces(text.begin(), text.end());
  Rc4 split(key);
  // The 36 bytes go in as seven pieces of five and a last one of a single byte. The min keeps that
  // last call inside the buffer.
  for (size_t n = 0; n < pieces.size(); n += 5) split.Process(pieces.data() + n, std::min<size_t>(5, pieces.size() - n));
  EXPECT_EQ(pieces, whole);
  // The buffer now holds ciphertext. A new object with the same key restarts the keystream, and
  // the second XOR cancels the first.
  Rc4(key).Process(whole.data(), whole.size());
  EXPECT_EQ(std::string(whole.begin(), whole.end()), text);
}

TEST(HmacSha256, MatchesRfc4231) {
  const std::string key = "Jefe";
  const std::string data = "what do ya want for nothing?";
  EXPECT_EQ(ToHex(HmacSha256(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                             std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Both HMAC keys, 4 and 20 bytes, are shorter than SHA-256's 64-byte block, so they are
  // zero-padded and not hashed first.
  const std::vector<uint8_t> key1(20, 0x0b);
  const std::string hiThere = "Hi There";
  EXPECT_EQ(ToHex(HmacSha256(key1, std::span(reinterpret_cast<const uint8_t*>(hiThere.data()), hiThere.size()))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

TEST(DhKeyPair, SmallPrivateValuesGiveKnownPaddedKeysAndSecret) {
  // Private values 1 + 5 = 6 and 1 + 2 = 3: public keys 2^6 and 2^3, secret 2^18, all 128 bytes.
  DhKeyPair six(SmallValue(5));
  DhKeyPair three(SmallValue(2));
  EXPECT_EQ(six.publicKey(), KeyWithTail({0x40}));
  EXPECT_EQ(three.publicKey(), KeyWithTail({0x08}));
  // Each side raises the other's public key to its own private value: (2^3)^6 and (2^6)^3 are both
  // 2^18. That is far below the prime, so no reduction hides the result.
  EXPECT_EQ(six.SharedSecret(three.publicKey()), KeyWithTail({0x04, 0x00, 0x00}));
  EXPECT_EQ(three.SharedSecret(six.publicKey()), KeyWithTail({0x04, 0x00, 0x00}));
}

TEST(DhKeyPair, FullSizeSecretWithLeadingZeroKeepsItsLength) {
  // Seeds found by search: the secret of these two key pairs starts with a zero byte.
  DhKeyPair one(SeededBytes(1));
  DhKeyPair other(SeededBytes(458));
  const DhKeyPair::Key secret = one.SharedSecret(other.publicKey());
  // Dropping the zero byte would shorten the secret or shift its other bytes, and code that uses
  // the secret as a byte string would get a different key.
  EXPECT_EQ(secret[0], 0);
  EXPECT_NE(secret[1], 0);  // a full-size value, not a small one
  EXPECT_EQ(other.SharedSecret(one.publicKey()), secret);
}

TEST(DhKeyPair, PublicKeyWithLeadingZeroIsLeftPadded) {
  // Seed found by search: its public key starts with a zero byte.
  DhKeyPair pair(SeededBytes(1072));
  EXPECT_EQ(pair.publicKey()[0], 0);
  DhKeyPair peer(SeededBytes(7));
  // The peer must read the padded key as the same number, otherwise the two secrets would differ.
  EXPECT_EQ(peer.SharedSecret(pair.publicKey()), pair.SharedSecret(peer.publicKey()));
}

TEST(DhKeyPair, DifferentRandomGivesDifferentKeys) {
  EXPECT_NE(DhKeyPair(SeededBytes(1)).publicKey(), DhKeyPair(SeededBytes(2)).publicKey());
  // The same seed must give the same key, which the tests with searched seeds depend on.
  EXPECT_EQ(DhKeyPair(SeededBytes(3)).publicKey(), DhKeyPair(SeededBytes(3)).publicKey());
}

TEST(DhKeyPair, RefusesPeerKeysOutsideTheGroupRange) {
  // Passing null makes OpenSSL allocate the number, so it has to be freed here once its bytes are
  // copied.
  BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
  DhKeyPair::Key prime{};
  BN_bn2binpad(p, prime.data(), prime.size());
  BN_free(p);
  DhKeyPair::Key primeMinusOne = prime;
  primeMinusOne.back() -= 1;  // p ends in 0xFF
  DhKeyPair::Key allOnes{};
  allOnes.fill(0xFF);

  // These are 0, 1, p - 1, p and a number above p. The values 0, 1 and p - 1 would confine the
  // secret to 0, 1 or p - 1, whatever the private value is.
  const DhKeyPair::Key refused[] = {KeyWithTail({}), KeyWithTail({0x01}), primeMinusOne, prime, allOnes};
  DhKeyPair pair(SeededBytes(5));
  for (const DhKeyPair::Key& key : refused) {
    EXPECT_THROW(pair.SharedSecret(key), DhPeerKeyError) << ToHex(key);
  }
  DhKeyPair::Key largest = primeMinusOne;
  largest.back() -= 1;  // p - 2 is the largest key allowed
  EXPECT_NO_THROW(pair.SharedSecret(largest));
  // The lower edge of the allowed range is 2, just above the refused 1.
  EXPECT_NO_THROW(pair.SharedSecret(KeyWithTail({0x02})));
}

}  // namespace
}  // namespace qln::rtmpcore
