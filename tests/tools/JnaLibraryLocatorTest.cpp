// Locating the Windows layer records it in the process flag, once per process. Which builds
// locate it at all is the platform loader's business (tests/platform/PlatformLoaderTest.cpp).
#include <gtest/gtest.h>

#include "tools/JnaLibraryLocator.h"

namespace qln {
namespace {

TEST(JnaLibraryLocatorTest, RecordsTheLayerOnce) {
  JnaLibraryLocator::Locate();
  EXPECT_TRUE(ProcessFlags::JNAIsLoaded);
  // A later call changes nothing, even when the flag was touched in between.
  ProcessFlags::JNAIsLoaded = false;
  JnaLibraryLocator::Locate();
  EXPECT_FALSE(ProcessFlags::JNAIsLoaded);
}

}  // namespace
}  // namespace qln
