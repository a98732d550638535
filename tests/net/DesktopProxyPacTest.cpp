// PAC scripts that http_proxy names, run by libproxy's PAC runner (JavaScriptCore), through the
// program's discovery. Apart from the other discovery tests because JavaScriptCore, built
// without the sanitizers, calls into the test program's own instrumented library code, where
// UBSan takes its objects for wrong ones.
#include <gtest/gtest.h>

#include "DesktopProxyDiscovery.h"

namespace qln::test {
namespace {

TEST_F(DesktopProxyDiscoveryTest, PacScripts) {
  const Case cases[] = {
      {"PAC script", {{"http_proxy", Pac("proxy.pac")}}, FoundProxy{"127.0.0.1", "3777"},
       "the environment, http_proxy=pac+file://"},
      {"PAC script choosing direct", {{"http_proxy", Pac("direct.pac")}}, std::nullopt,
       "The PAC script of http_proxy chose a direct connection"},
      {"PAC script that is missing", {{"http_proxy", Pac("missing.pac")}}, std::nullopt,
       "or could not be read or run"},
  };
  for (const Case& c : cases) EXPECT_EQ(Discover(c), "") << c.name;
}

}  // namespace
}  // namespace qln::test
