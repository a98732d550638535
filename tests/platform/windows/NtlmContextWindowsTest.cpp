// The logged-on user's NTLM context through SSPI: a well-formed negotiate message, or, where the
// system offers no NTLM (wine without Samba's ntlm_auth, Debian's winbind), an error that names
// why.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/INtlmContext.h"

namespace qln {
namespace {

// "NTLMSSP\0" then the message type as a 32-bit little-endian number.
constexpr char kSignature[] = "NTLMSSP";
constexpr size_t kNegotiateHeader = 16;  // signature, type, flags

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

// What SSPI answers when the system has no usable NTLM package or no credentials for it.
bool NamesMissingNtlm(const std::string& message) {
  for (const char* name : {"SEC_E_SECPKG_NOT_FOUND", "SEC_E_NO_CREDENTIALS",
                           "SEC_E_NO_AUTHENTICATING_AUTHORITY", "SEC_E_INTERNAL_ERROR"}) {
    if (message.find(name) != std::string::npos) return true;
  }
  return false;
}

TEST(NtlmContextWindowsTest, NegotiateMessageIsWellFormedOrMissingNtlmIsNamed) {
  std::unique_ptr<INtlmContext> context;
  try {
    context = CreateCurrentUserNtlmContext();
  } catch (const NtlmContextError& e) {
    EXPECT_TRUE(NamesMissingNtlm(e.what())) << e.what();
    GTEST_SKIP() << "no NTLM here: " << e.what();
  }
  const auto token = context->InitialToken();
  ASSERT_GE(token.size(), kNegotiateHeader);
  EXPECT_EQ(std::memcmp(token.data(), kSignature, sizeof kSignature), 0);
  EXPECT_EQ(Le32(token, 8), 1u) << "negotiate message";
}

// A proxy's challenge (type 2): no target name, NTLM with Unicode, a fixed server challenge.
std::vector<uint8_t> Challenge() {
  std::vector<uint8_t> m(kSignature, kSignature + sizeof kSignature);
  const auto le32 = [&m](uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le32(2);                        // type
  le32(0); le32(48);              // target name: length, room, offset
  le32(0x00008201);               // flags: Unicode, NTLM, always sign
  for (uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8}) m.push_back(b);  // server challenge
  le32(0); le32(0);               // context
  le32(0); le32(48);              // target information
  return m;
}

// Wine's NTLM (Samba's ntlm_auth) has no cached credentials without a running winbindd and asks
// for a password, which single sign-on cannot give: there the answer is a failure. Either way
// the context is released after the one answer.
TEST(NtlmContextWindowsTest, ChallengeIsAnsweredOnce) {
  std::unique_ptr<INtlmContext> context;
  try {
    context = CreateCurrentUserNtlmContext();
  } catch (const NtlmContextError& e) {
    GTEST_SKIP() << e.what();
  }
  try {
    const auto answer = context->RespondToChallenge(Challenge());
    ASSERT_GE(answer.size(), 64u);
    EXPECT_EQ(std::memcmp(answer.data(), kSignature, sizeof kSignature), 0);
    EXPECT_EQ(Le32(answer, 8), 3u) << "authenticate message";
  } catch (const NtlmContextError& e) {
    EXPECT_NE(std::string(e.what()).find("InitializeSecurityContextW failed: SEC_E_"),
              std::string::npos)
        << e.what();
  }
  try {
    context->RespondToChallenge(Challenge());
    ADD_FAILURE() << "a released context answered";
  } catch (const NtlmContextError& e) {
    EXPECT_STREQ(e.what(), "NTLM context already released");
  }
}

}  // namespace
}  // namespace qln
