// The platform loader: loading the platform makes the native Windows layer count as available
// exactly in a Windows build (this test runs in the Linux build and, under wine, in the Windows
// one), and the shared parts are the same at every call. The null platform has nothing.
#include <gtest/gtest.h>

#include "platform/NullPlatform.h"
#include "tools/ProcessFlags.h"

namespace qln {
namespace {

TEST(PlatformLoaderTest, WindowsLayerCountsAsLoadedExactlyInWindowsBuilds) {
#ifdef _WIN32
  constexpr bool kExpected = true;
#else
  constexpr bool kExpected = false;
#endif
  CurrentPlatform();
  EXPECT_EQ(ProcessFlags::JNAIsLoaded, kExpected);
  ProcessFlags::JNAIsLoaded = false;
}

TEST(PlatformLoaderTest, SharedPartsAreTheSameAtEveryCall) {
  IPlatform& platform = CurrentPlatform();
  EXPECT_EQ(&platform, &CurrentPlatform());
  EXPECT_EQ(platform.GlobalScreen(), platform.GlobalScreen());
  EXPECT_EQ(platform.PointerWindows(), platform.PointerWindows());
  EXPECT_EQ(platform.Screens(), platform.Screens());
  EXPECT_EQ(platform.WindowTools(), platform.WindowTools());
  EXPECT_EQ(platform.ClipboardManager(), platform.ClipboardManager());
}

TEST(PlatformLoaderTest, NullPlatformHasNothing) {
  NullPlatform platform;
  EXPECT_EQ(platform.Screens(), nullptr);
  EXPECT_EQ(platform.GlobalScreen(), nullptr);
  EXPECT_EQ(platform.CreateInputSynthesis(), nullptr);
  EXPECT_EQ(platform.PointerWindows(), nullptr);
  EXPECT_EQ(platform.ClipboardManager(), nullptr);
  EXPECT_EQ(platform.CreateCurrentUserRegistry(), nullptr);
  EXPECT_EQ(platform.CreateSystemProxySelector(), nullptr);
  EXPECT_EQ(platform.CreateNtlmContext(), nullptr);
  EXPECT_EQ(platform.WindowTools(), nullptr);
}

}  // namespace
}  // namespace qln
