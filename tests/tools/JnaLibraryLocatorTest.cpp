// The Windows layer counts as available exactly in a Windows build (this test runs in the Linux
// build and, under wine, in the Windows one); locating is done once per process.
#include <gtest/gtest.h>

#include "tools/JnaLibraryLocator.h"

namespace qln {
namespace {

TEST(JnaLibraryLocatorTest, AvailableExactlyInWindowsBuilds) {
#ifdef _WIN32
  constexpr bool kExpected = true;
#else
  constexpr bool kExpected = false;
#endif
  JnaLibraryLocator::Locate();
  EXPECT_EQ(ProcessFlags::JNAIsLoaded, kExpected);
  // A later call changes nothing, even when the flag was touched in between.
  ProcessFlags::JNAIsLoaded = !kExpected;
  JnaLibraryLocator::Locate();
  EXPECT_EQ(ProcessFlags::JNAIsLoaded, !kExpected);
  ProcessFlags::JNAIsLoaded = false;
}

}  // namespace
}  // namespace qln
