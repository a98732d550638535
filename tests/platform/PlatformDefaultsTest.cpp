// Off Windows the Windows-only tools do nothing: the window tools touch no window, and NTLM
// single sign-on is refused.
#include <gtest/gtest.h>

#include "platform/INtlmContext.h"
#include "platform/IWindowTools.h"

namespace qln::platform {
namespace {

TEST(PlatformDefaultsTest, WindowToolsDoNothing) {
  const auto tools = PlatformWindowTools();
  ASSERT_NE(tools, nullptr);
  EXPECT_NO_THROW(tools->SetForegroundWindow("[CORVEL]"));
}

TEST(PlatformDefaultsTest, NtlmSingleSignOnIsRefused) {
  EXPECT_THROW(CreateCurrentUserNtlmContext(), NtlmContextError);
}

}  // namespace
}  // namespace qln::platform
