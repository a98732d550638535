// Off Windows the Windows-only parts are absent: no window tools, no registry, and NTLM single
// sign-on is refused.
#include <gtest/gtest.h>

#include "platform/INtlmContext.h"
#include "platform/Platform.h"

namespace qln {
namespace {

TEST(PlatformDefaultsTest, WindowsOnlyPartsAreAbsent) {
  EXPECT_EQ(CurrentPlatform().WindowTools(), nullptr);
  EXPECT_EQ(CurrentPlatform().CreateCurrentUserRegistry(), nullptr);
  EXPECT_EQ(CurrentPlatform().CreateNtlmContext(), nullptr);
}

TEST(PlatformDefaultsTest, NtlmSingleSignOnIsRefused) {
  EXPECT_THROW(CreateCurrentUserNtlmContext(), NtlmContextError);
}

}  // namespace
}  // namespace qln
