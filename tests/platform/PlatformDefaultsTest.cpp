// Off Windows the Windows-only tools exist but do nothing: the registry refuses every read, the
// window tools touch no window, and NTLM single sign-on is refused.
#include <gtest/gtest.h>

#include "platform/INtlmContext.h"
#include "platform/IRegistry.h"
#include "platform/IWindowTools.h"

namespace qln::platform {
namespace {

TEST(PlatformDefaultsTest, RegistryRefusesEveryRead) {
  const auto registry = PlatformRegistry();
  ASSERT_NE(registry, nullptr);
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  EXPECT_THROW(registry->GetIntValueCurrentUser(key, "ProxyEnable"), RegistryError);
  EXPECT_THROW(registry->GetStrValueCurrentUser(key, "ProxyServer"), RegistryError);
}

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
