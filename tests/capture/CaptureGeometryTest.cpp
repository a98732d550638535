/*
 * Checks which points count as inside a captured screen, before and after a reset.
 */
#include "capture/CaptureGeometry.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(CaptureGeometry, CapturedScreenIncludesBothBounds) {
  CaptureGeometry geometry;
  geometry.x = 960;
  geometry.y = -100;
  geometry.width = 960;
  geometry.height = 1080;
  // The bounds are 960 to 960 + 960 = 1920 across and -100 to -100 + 1080 = 980 down.
  const struct {
    double x, y;
    bool inside;
  } cases[] = {
      {960, -100, true},  {1920, 980, true},  {959.9, 0, false}, {1920.1, 0, false},
      {1000, -100.5, false}, {1000, 980.5, false}, {0, 0, false}, {1500, 500, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geometry.isValidCoordinate(c.x, c.y), c.inside) << c.x << "," << c.y;
  }
  EXPECT_EQ(geometry.screenX(), 960);
  EXPECT_EQ(geometry.screenHeight(), 1080);
  // Leaves an area of zero size at the origin; as bounds are included, (0, 0) alone still matches.
  geometry.Reset();
  EXPECT_FALSE(geometry.isValidCoordinate(1, 1));
  EXPECT_TRUE(geometry.isValidCoordinate(0, 0));
}

}  // namespace
}  // namespace qln
