// The logged-on Windows user's NTLM context through SSPI. Built on Windows only; the Linux
// build never compiles this folder.
#include "platform/windows/NtlmContextWindows.h"

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>
#include <security.h>
#include <sspi.h>

#include <cstdio>
#include <string>


namespace qln {
namespace {

// The statuses a proxy exchange meets, by name: the log then says why single sign-on failed.
const char* StatusName(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_SECPKG_NOT_FOUND: return "SEC_E_SECPKG_NOT_FOUND";
    case SEC_E_NO_CREDENTIALS: return "SEC_E_NO_CREDENTIALS";
    case SEC_E_INVALID_TOKEN: return "SEC_E_INVALID_TOKEN";
    case SEC_E_LOGON_DENIED: return "SEC_E_LOGON_DENIED";
    case SEC_E_INTERNAL_ERROR: return "SEC_E_INTERNAL_ERROR";
    case SEC_E_INSUFFICIENT_MEMORY: return "SEC_E_INSUFFICIENT_MEMORY";
    case SEC_E_INVALID_HANDLE: return "SEC_E_INVALID_HANDLE";
    case SEC_E_NO_AUTHENTICATING_AUTHORITY: return "SEC_E_NO_AUTHENTICATING_AUTHORITY";
    case SEC_E_UNSUPPORTED_FUNCTION: return "SEC_E_UNSUPPORTED_FUNCTION";
    case SEC_E_WRONG_PRINCIPAL: return "SEC_E_WRONG_PRINCIPAL";
    default: return nullptr;
  }
}

std::string StatusText(const char* call, SECURITY_STATUS status) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
  const char* name = StatusName(status);
  return std::string(call) + " failed: " + (name ? std::string(name) + " (" + hex + ")" : hex);
}

class WindowsNtlmContext final : public INtlmContext {
 public:
  WindowsNtlmContext() {
    TimeStamp expiry{};
    // No principal and no explicit credentials: the logged-on user's own.
    const SECURITY_STATUS status = AcquireCredentialsHandleW(
        nullptr, const_cast<wchar_t*>(L"NTLM"), SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr,
        nullptr, &credentials_, &expiry);
    if (status != SEC_E_OK) throw NtlmContextError(StatusText("AcquireCredentialsHandleW", status));
    hasCredentials_ = true;
    try {
      token_ = Step(nullptr);
    } catch (...) {
      Release();
      throw;
    }
  }

  ~WindowsNtlmContext() override { Release(); }

  std::vector<uint8_t> InitialToken() const override { return token_; }

  std::vector<uint8_t> RespondToChallenge(std::span<const uint8_t> challenge) override {
    if (!hasCredentials_) throw NtlmContextError("NTLM context already released");
    std::vector<uint8_t> copy(challenge.begin(), challenge.end());
    SecBuffer in{static_cast<unsigned long>(copy.size()), SECBUFFER_TOKEN, copy.data()};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
    std::vector<uint8_t> response;
    try {
      response = Step(&inDesc);
    } catch (...) {
      SecureZeroMemory(copy.data(), copy.size());
      Release();
      throw;
    }
    SecureZeroMemory(copy.data(), copy.size());
    Release();
    return response;
  }

 private:
  std::vector<uint8_t> Step(SecBufferDesc* input) {
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    TimeStamp expiry{};
    // No target name: the proxy is not a named service principal for NTLM.
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credentials_, hasContext_ ? &context_ : nullptr, nullptr,
        ISC_REQ_CONNECTION | ISC_REQ_ALLOCATE_MEMORY, 0, SECURITY_NATIVE_DREP, input, 0,
        &context_, &outDesc, &attributes, &expiry);
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_COMPLETE_NEEDED &&
        status != SEC_I_COMPLETE_AND_CONTINUE) {
      if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
      throw NtlmContextError(StatusText("InitializeSecurityContextW", status));
    }
    hasContext_ = true;
    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
      const SECURITY_STATUS completed = CompleteAuthToken(&context_, &outDesc);
      if (completed != SEC_E_OK) {
        if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
        throw NtlmContextError(StatusText("CompleteAuthToken", completed));
      }
    }
    const auto* bytes = static_cast<const uint8_t*>(out.pvBuffer);
    std::vector<uint8_t> token(bytes, bytes + out.cbBuffer);
    if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
    return token;
  }

  void Release() {
    if (hasContext_) DeleteSecurityContext(&context_);
    if (hasCredentials_) FreeCredentialsHandle(&credentials_);
    hasContext_ = false;
    hasCredentials_ = false;
  }

  CredHandle credentials_{};
  CtxtHandle context_{};
  bool hasCredentials_ = false;
  bool hasContext_ = false;
  std::vector<uint8_t> token_;
};

}  // namespace

std::unique_ptr<INtlmContext> CreateWindowsNtlmContext() {
  return std::make_unique<WindowsNtlmContext>();
}

}  // namespace qln
