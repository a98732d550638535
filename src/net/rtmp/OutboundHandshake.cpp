// The client half of the RTMP digest handshake; the byte layout and formulas are drawn at the
// top of HandshakeDigest.h.
#include "net/rtmp/OutboundHandshake.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string>

#include "logger/QlnLogger.h"
#include "net/rtmp/HandshakeDigest.h"
#include "net/rtmpcore/handshake_crypto.h"

namespace qln::rtmp {
namespace {

using handshake::Scheme;
using handshake::Sha256Digest;
using PublicKey = rtmpcore::DhKeyPair::Key;

constexpr size_t kTimeOffset = 0;
constexpr size_t kVersionOffset = 4;
constexpr size_t kRandomOffset = 8;
constexpr std::array<uint8_t, 4> kClientVersion = {0x80, 0x00, 0x07, 0x02};

void OpenSslRandom(uint8_t* data, size_t length) {
  if (RAND_bytes(data, static_cast<int>(length)) != 1) {
    throw HandshakeError("random generator failed");
  }
}

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

class Rc4Stream final : public Rc4Cipher {
 public:
  explicit Rc4Stream(std::span<const uint8_t> key) : rc4_(key) {}
  void Process(uint8_t* data, size_t length) override { rc4_.Process(data, length); }

 private:
  rtmpcore::Rc4 rc4_;
};

// An RC4 stream keyed with the first 16 bytes of HMAC-SHA256(shared secret, public key).
std::shared_ptr<Rc4Cipher> MakeCipher(const PublicKey& secret, const PublicKey& publicKey) {
  Sha256Digest key = rtmpcore::HmacSha256(secret, publicKey);
  auto cipher = std::make_shared<Rc4Stream>(std::span<const uint8_t>(key).first(handshake::kRc4KeySize));
  OPENSSL_cleanse(key.data(), key.size());
  return cipher;
}

}  // namespace

struct OutboundHandshake::Impl {
  Logger log = QlnLogger::GetLogger("OutboundHandshake");
  RandomSource random;
  uint8_t handshakeType = kTypePlain;
  std::array<uint8_t, kPacketSize> handshakeBytes{};  // C1
  std::unique_ptr<rtmpcore::DhKeyPair> keyPair;
  PublicKey outgoingPublicKey{};
  PublicKey incomingPublicKey{};
  Sha256Digest outgoingDigest{};
  Sha256Digest incomingDigest{};
  std::shared_ptr<Rc4Cipher> cipherIn;
  std::shared_ptr<Rc4Cipher> cipherOut;

  void createHandshakeBytes();
  std::vector<uint8_t> generateClientRequest1();
  void decodeServerResponse(std::span<const uint8_t> s1s2);
  Scheme checkServerDigest(handshake::Packet s1);
  void setUpCiphers(const PublicKey& sharedSecret);
  void checkServerSignature(handshake::Packet s2);
  std::vector<uint8_t> generateClientRequest2();
};

void OutboundHandshake::Impl::createHandshakeBytes() {
  std::fill_n(handshakeBytes.begin() + kTimeOffset, 4, uint8_t{0});
  std::copy(kClientVersion.begin(), kClientVersion.end(), handshakeBytes.begin() + kVersionOffset);
  random(handshakeBytes.data() + kRandomOffset, kPacketSize - kRandomOffset);
}

std::vector<uint8_t> OutboundHandshake::Impl::generateClientRequest1() {
  log->debug("generateClientRequest1");
  log->debug("Creating client handshake part 1 with keys/hashes");
  keyPair = std::make_unique<rtmpcore::DhKeyPair>(random);
  outgoingPublicKey = keyPair->publicKey();
  const size_t keyOffset = handshake::PublicKeyOffset(Scheme::kZero, handshakeBytes);
  std::copy(outgoingPublicKey.begin(), outgoingPublicKey.end(), handshakeBytes.begin() + keyOffset);
  log->debug("Client public key: {}", Hex(outgoingPublicKey));
  outgoingDigest = handshake::WriteDigest(handshakeBytes, Scheme::kZero, handshake::ClientKeyPrefix());

  std::vector<uint8_t> c0c1;
  c0c1.reserve(1 + kPacketSize);
  c0c1.push_back(handshakeType);
  c0c1.insert(c0c1.end(), handshakeBytes.begin(), handshakeBytes.end());
  return c0c1;
}

Scheme OutboundHandshake::Impl::checkServerDigest(handshake::Packet s1) {
  Scheme scheme = Scheme::kZero;
  if (handshake::HasValidDigest(s1, Scheme::kZero, handshake::ServerKeyPrefix())) {
    log->info("Type 0 digest comparison success");
  } else {
    log->warn("Type 0 digest comparison failed, trying type 1 algorithm");
    if (!handshake::HasValidDigest(s1, Scheme::kOne, handshake::ServerKeyPrefix())) {
      throw HandshakeError("Type 1 digest comparison failed");
    }
    log->info("type 1 digest comparison success");
    scheme = Scheme::kOne;
  }
  const size_t offset = handshake::DigestOffset(scheme, s1);
  std::copy_n(s1.begin() + offset, incomingDigest.size(), incomingDigest.begin());
  return scheme;
}

void OutboundHandshake::Impl::setUpCiphers(const PublicKey& sharedSecret) {
  cipherOut = MakeCipher(sharedSecret, incomingPublicKey);
  cipherIn = MakeCipher(sharedSecret, outgoingPublicKey);
}

void OutboundHandshake::Impl::checkServerSignature(handshake::Packet s2) {
  if (std::all_of(s2.begin(), s2.begin() + 4, [](uint8_t b) { return b == 0; })) {
    log->warn("Server response part 2 first four bytes are zero, did handshake fail ?");
  }
  const Sha256Digest signature = handshake::Signature(s2, handshake::ServerFullKey(), outgoingDigest);
  if (CRYPTO_memcmp(signature.data(), s2.data() + handshake::kSignedLength, signature.size()) == 0) {
    log->info("server response part 2 validation success, is Flash Player v9 handshake");
  } else {
    log->warn("server response part 2 validation failed, not Flash Player v9 handshake");
  }
}

void OutboundHandshake::Impl::decodeServerResponse(std::span<const uint8_t> s1s2) {
  if (!keyPair) throw HandshakeError("server response before the client's C0+C1");
  log->debug("decodeServerResponse: {}", Hex(s1s2));
  const handshake::Packet s1 = s1s2.first<kPacketSize>();
  log->debug("Server response part 1: {}", Hex(s1));
  log->info("Processing server response for encryption");
  log->debug("Server time: {}", Hex(s1.subspan(kTimeOffset, 4)));
  log->debug("Server version: {}", Hex(s1.subspan(kVersionOffset, 4)));

  const Scheme scheme = checkServerDigest(s1);
  const size_t keyOffset = handshake::PublicKeyOffset(scheme, s1);
  std::copy_n(s1.begin() + keyOffset, incomingPublicKey.size(), incomingPublicKey.begin());
  log->debug("server public key: {}", Hex(incomingPublicKey));
  try {
    PublicKey sharedSecret = keyPair->SharedSecret(incomingPublicKey);
    // The secret itself never reaches the log.
    log->debug("shared secret: {} bytes", sharedSecret.size());
    setUpCiphers(sharedSecret);
    OPENSSL_cleanse(sharedSecret.data(), sharedSecret.size());
  } catch (const rtmpcore::DhPeerKeyError& e) {
    // A plain session never uses the ciphers: the server's random bytes there need not be a key.
    if (handshakeType == kTypeEncrypted) throw HandshakeError(e.what());
    log->warn("No ciphers: {}", e.what());
  } catch (const std::exception& e) {
    throw HandshakeError(std::string("cipher set-up failed: ") + e.what());
  }

  const handshake::Packet s2 = s1s2.subspan(kPacketSize).first<kPacketSize>();
  log->debug("Server response part 2: {}", Hex(s2));
  checkServerSignature(s2);
}

std::vector<uint8_t> OutboundHandshake::Impl::generateClientRequest2() {
  log->debug("generateClientRequest2");
  std::vector<uint8_t> c2(kPacketSize);
  random(c2.data(), c2.size());
  const Sha256Digest signature =
      handshake::Signature(handshake::Packet(c2.data(), kPacketSize), handshake::ClientFullKey(), incomingDigest);
  std::copy(signature.begin(), signature.end(), c2.begin() + handshake::kSignedLength);
  if (handshakeType == kTypeEncrypted) {
    // Both ends discard the first 1536 keystream bytes before the first encrypted byte.
    std::array<uint8_t, kPacketSize> skip{};
    cipherIn->Process(skip.data(), skip.size());
    skip.fill(0);
    cipherOut->Process(skip.data(), skip.size());
  }
  return c2;
}

OutboundHandshake::OutboundHandshake(RandomSource random) : impl_(std::make_unique<Impl>()) {
  impl_->random = random ? std::move(random) : RandomSource(OpenSslRandom);
  impl_->log->debug("Handshake ctor");
  impl_->createHandshakeBytes();
}

OutboundHandshake::~OutboundHandshake() = default;

void OutboundHandshake::setHandshakeType(uint8_t type) { impl_->handshakeType = type; }

uint8_t OutboundHandshake::getHandshakeType() const { return impl_->handshakeType; }

void OutboundHandshake::setClientVersionForTest(std::array<uint8_t, 4> version) {
  std::copy(version.begin(), version.end(), impl_->handshakeBytes.begin() + kVersionOffset);
}

std::vector<uint8_t> OutboundHandshake::doHandshake() {
  impl_->log->trace("doHandshake: {}", "none");
  return impl_->generateClientRequest1();
}

std::optional<std::vector<uint8_t>> OutboundHandshake::doHandshake(std::span<const uint8_t> s1s2) {
  impl_->log->trace("doHandshake: {} bytes", s1s2.size());
  impl_->log->trace("Server handshake - remaining: {} limit: {}", s1s2.size(), kServerReplySize);
  if (s1s2.size() < kServerReplySize) {
    impl_->log->trace("Handshake was too small, buffering...");
    return std::nullopt;
  }
  impl_->decodeServerResponse(s1s2.first(kServerReplySize));
  return impl_->generateClientRequest2();
}

std::shared_ptr<Rc4Cipher> OutboundHandshake::getCipherIn() const { return impl_->cipherIn; }

std::shared_ptr<Rc4Cipher> OutboundHandshake::getCipherOut() const { return impl_->cipherOut; }

}  // namespace qln::rtmp
