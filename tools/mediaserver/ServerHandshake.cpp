#include "mediaserver/ServerHandshake.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "logger/QlnLogger.h"
#include "net/rtmpcore/handshake_crypto.h"

namespace qln::mediaserver {
namespace hs = rtmp::handshake;

namespace {

using hs::kPacketSize;
using hs::Scheme;
using Packet = std::array<uint8_t, kPacketSize>;

// The version field of our S1: a server version of 4.5 or later makes clients (ffmpeg among
// them) check the S1 digest instead of taking the old handshake.
constexpr std::array<uint8_t, 4> kServerVersion = {0x04, 0x05, 0x00, 0x01};
constexpr size_t kVersionOffset = 4;

void OpenSslRandom(uint8_t* data, size_t length) {
  if (RAND_bytes(data, static_cast<int>(length)) != 1) {
    throw ServerHandshakeError("no random bytes");
  }
}

std::shared_ptr<rtmpcore::Rc4> SkippedCipher(const rtmpcore::DhKeyPair::Key& secret,
                                             std::span<const uint8_t> publicKey) {
  const rtmpcore::Sha256Digest key = rtmpcore::HmacSha256(secret, publicKey);
  auto cipher = std::make_shared<rtmpcore::Rc4>(std::span<const uint8_t>(key).first(hs::kRc4KeySize));
  std::vector<uint8_t> skip(kPacketSize);
  cipher->Process(skip.data(), skip.size());
  return cipher;
}

std::function<void(uint8_t*, size_t)> AsFunction(std::shared_ptr<rtmpcore::Rc4> cipher) {
  if (!cipher) return {};
  return [cipher](uint8_t* data, size_t length) { cipher->Process(data, length); };
}

}  // namespace

struct ServerHandshake::Impl {
  std::optional<Scheme> forcedScheme;
  RandomSource random;
  uint8_t type = 0;
  std::optional<Scheme> clientScheme;
  Packet s1{};
  hs::Sha256Digest s1Digest{};
  std::shared_ptr<rtmpcore::Rc4> decryptor;
  std::shared_ptr<rtmpcore::Rc4> encryptor;

  Packet MakeS1(Scheme scheme, const Packet& c1);
  Packet MakeS2(const Packet& c1) const;
};

ServerHandshake::ServerHandshake(std::optional<Scheme> forcedScheme, RandomSource random)
    : impl_(std::make_unique<Impl>()) {
  impl_->forcedScheme = forcedScheme;
  impl_->random = random ? std::move(random) : RandomSource(OpenSslRandom);
}

ServerHandshake::~ServerHandshake() = default;

std::vector<uint8_t> ServerHandshake::Answer(std::span<const uint8_t, kC0C1Size> c0c1) {
  static const Logger log = QlnLogger::GetLogger("ServerHandshake");
  const uint8_t type = c0c1[0];
  if (type != kTypePlain && type != kTypeEncrypted) {
    throw ServerHandshakeError("unsupported handshake type " + std::to_string(type));
  }
  impl_->type = type;
  Packet c1{};
  std::copy(c0c1.begin() + 1, c0c1.end(), c1.begin());

  for (Scheme scheme : {Scheme::kZero, Scheme::kOne}) {
    if (hs::HasValidDigest(c1, scheme, hs::ClientKeyPrefix())) {
      impl_->clientScheme = scheme;
      break;
    }
  }
  std::vector<uint8_t> answer;
  answer.reserve(1 + 2 * kPacketSize);
  answer.push_back(type);
  if (!impl_->clientScheme) {
    if (type == kTypeEncrypted) throw ServerHandshakeError("encrypted C1 without a valid digest");
    // The old handshake: random S1, S2 echoes C1.
    impl_->random(impl_->s1.data(), impl_->s1.size());
    std::fill_n(impl_->s1.begin(), 8, 0);
    answer.insert(answer.end(), impl_->s1.begin(), impl_->s1.end());
    answer.insert(answer.end(), c1.begin(), c1.end());
    log->debug("C1 without digest: old handshake");
    return answer;
  }
  const Scheme scheme = impl_->forcedScheme.value_or(*impl_->clientScheme);
  impl_->s1 = impl_->MakeS1(scheme, c1);
  const Packet s2 = impl_->MakeS2(c1);
  answer.insert(answer.end(), impl_->s1.begin(), impl_->s1.end());
  answer.insert(answer.end(), s2.begin(), s2.end());
  log->debug("type {} handshake, client scheme {}, S1 scheme {}", type,
             *impl_->clientScheme == Scheme::kZero ? 0 : 1, scheme == Scheme::kZero ? 0 : 1);
  return answer;
}

Packet ServerHandshake::Impl::MakeS1(Scheme scheme, const Packet& c1) {
  Packet s1{};
  random(s1.data(), s1.size());
  std::fill_n(s1.begin(), kVersionOffset, 0);  // time
  std::copy(kServerVersion.begin(), kServerVersion.end(), s1.begin() + kVersionOffset);
  if (type == kTypeEncrypted) {
    rtmpcore::DhKeyPair keys(random);
    const size_t ourKeyAt = hs::PublicKeyOffset(scheme, s1);
    std::copy(keys.publicKey().begin(), keys.publicKey().end(), s1.begin() + ourKeyAt);
    const size_t theirKeyAt = hs::PublicKeyOffset(*clientScheme, c1);
    const std::span<const uint8_t, hs::kPublicKeySize> theirKey(c1.data() + theirKeyAt, hs::kPublicKeySize);
    rtmpcore::DhKeyPair::Key secret{};
    try {
      secret = keys.SharedSecret(theirKey);
    } catch (const std::exception& e) {
      throw ServerHandshakeError(std::string("client public key: ") + e.what());
    }
    // The client sends with HMAC(secret, our key) and receives with HMAC(secret, its key).
    decryptor = SkippedCipher(secret, keys.publicKey());
    encryptor = SkippedCipher(secret, theirKey);
  }
  s1Digest = hs::WriteDigest(s1, scheme, hs::ServerKeyPrefix());
  return s1;
}

Packet ServerHandshake::Impl::MakeS2(const Packet& c1) const {
  Packet s2{};
  random(s2.data(), s2.size());
  hs::Sha256Digest c1Digest{};
  const size_t at = hs::DigestOffset(*clientScheme, c1);
  std::copy_n(c1.begin() + at, c1Digest.size(), c1Digest.begin());
  const hs::Sha256Digest signature = hs::Signature(s2, hs::ServerFullKey(), c1Digest);
  std::copy(signature.begin(), signature.end(), s2.begin() + hs::kSignedLength);
  return s2;
}

bool ServerHandshake::C2Verifies(std::span<const uint8_t, kC2Size> c2) const {
  if (std::equal(c2.begin(), c2.end(), impl_->s1.begin())) return true;
  if (!impl_->clientScheme) return false;
  const hs::Sha256Digest signature = hs::Signature(c2, hs::ClientFullKey(), impl_->s1Digest);
  return std::equal(signature.begin(), signature.end(), c2.begin() + hs::kSignedLength);
}

uint8_t ServerHandshake::type() const { return impl_->type; }

std::optional<Scheme> ServerHandshake::clientScheme() const { return impl_->clientScheme; }

std::function<void(uint8_t*, size_t)> ServerHandshake::TakeDecryptor() {
  return AsFunction(std::move(impl_->decryptor));
}

std::function<void(uint8_t*, size_t)> ServerHandshake::TakeEncryptor() {
  return AsFunction(std::move(impl_->encryptor));
}

}  // namespace qln::mediaserver
