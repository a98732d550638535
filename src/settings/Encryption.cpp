#include "settings/Encryption.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "logger/QlnLogger.h"
#include "settings/LinkSecrets.h"
#include "tools/Base64.h"
#include "tools/JavaText.h"

namespace qln {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// What the first construction builds and Clear drops. Each Decrypt takes its own cipher
// context from it, so calls never share half-finished cipher state.
struct SharedCipher {
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher;
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, 16> iv{};
};

std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const SharedCipher>& State() {
  static std::shared_ptr<const SharedCipher> state;
  return state;
}

Logger Log() {
  static const Logger log = QlnLogger::GetLogger("Encryption");
  return log;
}

std::string OpenSslError(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Strict RFC 4648 Base64: the standard alphabet, "=" padding only at the end. A space (the
// usual remnant of a "+" that went through form decoding) is refused rather than skipped,
// since skipping it would decrypt the wrong bytes.
std::vector<uint8_t> DecodeBase64(const std::string& text) {
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const size_t dataLength = text.size() - padding;
  if (dataLength % 4 == 1 || (padding > 0 && (text.size() % 4) != 0)) {
    throw std::runtime_error("Input byte array has wrong 4-byte ending unit");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(dataLength * 3 / 4);
  uint32_t bits = 0;
  int bitCount = 0;
  for (size_t i = 0; i < dataLength; ++i) {
    const int value = base64::DigitValue(text[i]);
    if (value < 0) throw std::runtime_error("Illegal base64 character at index " + std::to_string(i));
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes.push_back(static_cast<uint8_t>(bits >> bitCount));
      bits &= (1u << bitCount) - 1;
    }
  }
  return bytes;
}

std::string DecryptOrThrow(const SharedCipher* state, const std::string& value) {
  if (!state || !state->cipher) throw std::runtime_error("Cipher is not initialised");
  const std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), state->cipher.get(), state->key.data(),
                                  state->iv.data(), nullptr) != 1) {
    throw std::runtime_error(OpenSslError("cipher initialisation failed"));
  }
  const std::vector<uint8_t> input = DecodeBase64(value);
  if (input.size() % 16 != 0) {
    throw std::runtime_error("Input length must be multiple of 16 when decrypting with padded cipher");
  }
  std::vector<uint8_t> plain(input.size() + 16);
  int written = 0;
  int finalWritten = 0;
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, input.data(),
                        static_cast<int>(input.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &finalWritten) != 1) {
    throw std::runtime_error(OpenSslError("bad decrypt"));
  }
  return jtext::SanitizeUtf8(
      std::string_view(reinterpret_cast<const char*>(plain.data()), written + finalWritten));
}

}  // namespace

Encryption::Encryption() {
  static_assert(sizeof linksecrets::kLinkKey == 17 && sizeof linksecrets::kLinkIv == 17,
                "the link key and IV are 16 ASCII characters each");
  std::memcpy(key_.data(), linksecrets::kLinkKey, key_.size());
  std::memcpy(iv_.data(), linksecrets::kLinkIv, iv_.size());
  init();
}

Encryption Encryption::GetEncryption() { return Encryption(); }

void Encryption::init() {
  std::lock_guard lock(StateMutex());
  if (State()) return;
  try {
    auto state = std::make_shared<SharedCipher>();
    state->cipher.reset(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    if (!state->cipher) Log()->error("Cipher is null");
    state->key = key_;
    state->iv = iv_;
    State() = std::move(state);
  } catch (const std::exception& e) {
    Log()->error("{}", e.what());
    Log()->error("{}", QlnLogger::GetStrStackTrace(e));
  }
}

std::string Encryption::Decrypt(const std::string& value) const {
  std::shared_ptr<const SharedCipher> state;
  {
    std::lock_guard lock(StateMutex());
    state = State();
  }
  try {
    return DecryptOrThrow(state.get(), value);
  } catch (const std::exception& e) {
    // The encrypted link is as good as the clear field list to anyone holding the link key,
    // so only its length goes into the log.
    Log()->error("Value = ({} characters), {}", value.size(), e.what());
  } catch (...) {
    Log()->error("Value = ({} characters), unknown failure", value.size());
  }
  return "";
}

void Encryption::Clear() {
  std::lock_guard lock(StateMutex());
  State().reset();
}

}  // namespace qln
