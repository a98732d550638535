#include "tools/JavaText.h"

#include <gtest/gtest.h>

namespace qln::jtext {
namespace {

TEST(JavaText, ParseIntFollowsTheStrictDecimalRule) {
  const struct {
    const char* text;
    std::optional<int32_t> expected;
  } cases[] = {
      {"0", 0},           {"-12", -12},        {"+7", 7},       {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt}, {"", std::nullopt},
      {"-", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1.0", std::nullopt},
      {"0x10", std::nullopt}, {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt(c.text), c.expected) << c.text;
}

TEST(JavaText, TrimRemovesControlCharactersAndSpaces) {
  EXPECT_EQ(Trim(" \t\r\n a b \x01"), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\xC3\xA9 "), "\xC3\xA9");
}

TEST(JavaText, SplitDropsTrailingEmptyPartsOnly) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("a&b&c", "&"), (V{"a", "b", "c"}));
  EXPECT_EQ(Split("a&&b&&", "&"), (V{"a", "", "b"}));
  EXPECT_EQ(Split("&a", "&"), (V{"", "a"}));
  EXPECT_EQ(Split("", "&"), (V{""}));
  EXPECT_EQ(Split("&&", "&"), (V{}));
  EXPECT_EQ(Split("7.0.", "."), (V{"7", "0"}));
}

TEST(JavaText, UrlFormDecoding) {
  EXPECT_EQ(UrlFormDecode("a+b%20c"), "a b c");
  EXPECT_EQ(UrlFormDecode("%C3%A9t%C3%A9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(UrlFormDecode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(UrlFormDecode("%"), std::nullopt);
  EXPECT_EQ(UrlFormDecode("%4"), std::nullopt);
  EXPECT_EQ(UrlFormDecode("%zz"), std::nullopt);
  EXPECT_EQ(UrlFormDecode("100%25"), "100%");
  // Signs are not hexadecimal digits, even where a lenient number parser would take them.
  EXPECT_EQ(UrlFormDecode("%+1"), std::nullopt);
  EXPECT_EQ(UrlFormDecode("%-1"), std::nullopt);
  EXPECT_EQ(UrlFormDecode("ab%4"), std::nullopt);
  EXPECT_EQ(UrlFormDecode("ab%41"), "abA");
}

TEST(JavaText, ReplaceAllScansPastEachReplacement) {
  EXPECT_EQ(ReplaceAll("a_b_c", "_", "%"), "a%b%c");
  EXPECT_EQ(ReplaceAll("quillon:quillon:x", "quillon:", ""), "x");
  EXPECT_EQ(ReplaceAll("aa", "a", "aa"), "aaaa");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

TEST(JavaText, SanitizeUtf8ReplacesMalformedSequences) {
  EXPECT_EQ(SanitizeUtf8("ok"), "ok");
  EXPECT_EQ(SanitizeUtf8("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(SanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(SanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD");
  EXPECT_EQ(SanitizeUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  const std::string r = "\xEF\xBF\xBD";
  // Overlong and out-of-range forms: each byte is replaced on its own.
  EXPECT_EQ(SanitizeUtf8("\xE0\x80\x80"), r + r + r);
  EXPECT_EQ(SanitizeUtf8("\xF0\x80\x80\x80"), r + r + r + r);
  EXPECT_EQ(SanitizeUtf8("\xF4\x90\x80\x80"), r + r + r + r);
  // A broken third byte ends a two-byte malformed sequence; a cut-off tail is one replacement.
  EXPECT_EQ(SanitizeUtf8("\xE2\x82" "A"), r + "A");
  EXPECT_EQ(SanitizeUtf8("a\xE2\x82"), "a" + r);
  EXPECT_EQ(SanitizeUtf8("\xE2\x82\xAC"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace qln::jtext
