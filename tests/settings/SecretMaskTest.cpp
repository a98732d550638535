#include "settings/SecretMask.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(SecretMask, KeepsShapeAndLengthOnly) {
  const struct {
    std::string_view input;
    std::string masked;
  } cases[] = {
      {"", "(0 characters)"},
      {"quillon:host&fr&1935", "quillon:(12 characters)"},
      {"QUILLON:abc", "QUILLON:(3 characters)"},
      {"no-scheme-secret", "(16 characters)"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskLink(c.input), c.masked) << c.input;
}

TEST(SecretMask, AnswersKeepTheirStatus) {
  EXPECT_EQ(MaskAnswer("success&abc%2B"), "success&(6 characters)");
  EXPECT_EQ(MaskAnswer("success&a&bc"), "success&(1 characters)&(2 characters)");
  EXPECT_EQ(MaskAnswer("error&-10"), "error&-10");
  EXPECT_EQ(MaskAnswer("a long answer that may be data"), "(30 characters)");
}

}  // namespace
}  // namespace qln
