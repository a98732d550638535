#include "net/rtmpcore/handshake_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>

#include <string>
#include <utility>

namespace qln::rtmpcore {
namespace {

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("Diffie-Hellman: ") + what + " failed");
}

template <typename T>
T Check(T value, const char* what) {
  if (!value) Fail(what);
  return value;
}

Bn NewBn() { return Bn(Check(BN_secure_new(), "BN_new")); }

Bn BnFromBytes(std::span<const uint8_t> bytes) {
  return Bn(Check(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), "BN_bin2bn"));
}

DhKeyPair::Key BnToKey(const BIGNUM* value) {
  DhKeyPair::Key key{};
  if (BN_bn2binpad(value, key.data(), static_cast<int>(key.size())) != static_cast<int>(key.size())) {
    Fail("BN_bn2binpad");
  }
  return key;
}

// Oakley group 2: the 1024-bit safe prime of RFC 2409, section 6.2, with generator 2.
struct Group {
  Bn p{Check(BN_get_rfc2409_prime_1024(nullptr), "BN_get_rfc2409_prime_1024")};
  Bn g{Check(BN_new(), "BN_new")};
  Bn pMinusOne{Check(BN_dup(p.get()), "BN_dup")};
  Group() {
    if (!BN_set_word(g.get(), 2) || !BN_sub_word(pMinusOne.get(), 1)) Fail("group set-up");
  }
};

const Group& DhGroup() {
  static const Group group;
  return group;
}

// A DH key for OpenSSL from the group and the given values (private may be null).
Pkey MakePkey(const BIGNUM* pub, const BIGNUM* priv) {
  const Group& group = DhGroup();
  ParamBld bld(Check(OSSL_PARAM_BLD_new(), "OSSL_PARAM_BLD_new"));
  if (!OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, group.p.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, group.g.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub) ||
      (priv && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv))) {
    Fail("OSSL_PARAM_BLD_push_BN");
  }
  Params params(Check(OSSL_PARAM_BLD_to_param(bld.get()), "OSSL_PARAM_BLD_to_param"));
  PkeyCtx ctx(Check(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr), "EVP_PKEY_CTX_new"));
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) <= 0) {
    Fail("EVP_PKEY_fromdata");
  }
  return Pkey(key);
}

}  // namespace

Sha256Digest HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
            digest.data(), &length) ||
      length != digest.size()) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return digest;
}

struct DhKeyPair::Impl {
  Pkey key;
};

DhKeyPair::DhKeyPair(const std::function<void(uint8_t*, size_t)>& random) : impl_(std::make_unique<Impl>()) {
  const Group& group = DhGroup();
  Key drawn{};
  random(drawn.data(), drawn.size());
  Bn priv = BnFromBytes(drawn);
  OPENSSL_cleanse(drawn.data(), drawn.size());
  // x = 1 + (drawn mod (p - 2)) lies in [1, p-2], the range a private value must have.
  Bn range(Check(BN_dup(group.pMinusOne.get()), "BN_dup"));
  BnCtx ctx(Check(BN_CTX_secure_new(), "BN_CTX_new"));
  if (!BN_sub_word(range.get(), 1) || !BN_nnmod(priv.get(), priv.get(), range.get(), ctx.get()) ||
      !BN_add_word(priv.get(), 1)) {
    Fail("private value");
  }
  Bn pub = NewBn();
  BN_set_flags(priv.get(), BN_FLG_CONSTTIME);
  if (!BN_mod_exp(pub.get(), group.g.get(), priv.get(), group.p.get(), ctx.get())) Fail("BN_mod_exp");
  impl_->key = MakePkey(pub.get(), priv.get());
  publicKey_ = BnToKey(pub.get());
}

DhKeyPair::~DhKeyPair() = default;

DhKeyPair::Key DhKeyPair::SharedSecret(std::span<const uint8_t, kKeySize> peerPublicKey) const {
  const Group& group = DhGroup();
  Bn peer = BnFromBytes(peerPublicKey);
  // 1 and p-1 (and anything out of the group) would give a secret an eavesdropper knows.
  if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), group.pMinusOne.get()) >= 0) {
    throw DhPeerKeyError("Diffie-Hellman peer public key outside 1 < y < p-1");
  }
  Pkey peerKey = MakePkey(peer.get(), nullptr);
  PkeyCtx ctx(Check(EVP_PKEY_CTX_new_from_pkey(nullptr, impl_->key.get(), nullptr), "EVP_PKEY_CTX_new"));
  Key secret{};
  size_t length = secret.size();
  // Padding keeps the secret at 128 bytes when its big-endian value starts with zero bytes.
  if (EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1) <= 0 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) <= 0 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &length) <= 0 || length != secret.size()) {
    Fail("EVP_PKEY_derive");
  }
  return secret;
}

Rc4::Rc4(std::span<const uint8_t> key) {
  if (key.empty()) throw std::invalid_argument("RC4 key is empty");
  for (size_t n = 0; n < state_.size(); ++n) state_[n] = static_cast<uint8_t>(n);
  uint8_t j = 0;
  for (size_t n = 0; n < state_.size(); ++n) {
    j = static_cast<uint8_t>(j + state_[n] + key[n % key.size()]);
    std::swap(state_[n], state_[j]);
  }
}

void Rc4::Process(uint8_t* data, size_t length) {
  for (size_t n = 0; n < length; ++n) {
    i_ = static_cast<uint8_t>(i_ + 1);
    j_ = static_cast<uint8_t>(j_ + state_[i_]);
    std::swap(state_[i_], state_[j_]);
    data[n] ^= state_[static_cast<uint8_t>(state_[i_] + state_[j_])];
  }
}

}  // namespace qln::rtmpcore
