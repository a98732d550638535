#include "tools/JavaText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(JavaText, DoubleToTextMatchesThePlatformsForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {5.5, "5.5"},
      {5.0, "5.0"},
      {100.0, "100.0"},
      {-12.25, "-12.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.001, "0.001"},
      {0.0009999999999999998, "9.999999999999998E-4"},
      {1.0E-4, "1.0E-4"},
      {1234567.0, "1234567.0"},
      {9999999.0, "9999999.0"},
      {1.0E7, "1.0E7"},
      {1.0E10, "1.0E10"},
      {3.0E9, "3.0E9"},
      {-2147483649.0, "-2.147483649E9"},
      {1.234E-5, "1.234E-5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {1.0E23, "1.0E23"},
      {2.0E-3, "0.002"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014E-308"},
      {std::numeric_limits<double>::denorm_min(), "4.9E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(DoubleToText(c.value), c.text) << c.text;
}

TEST(JavaText, ParseDoubleAcceptsThePlatformsGrammarOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"10.9", 10.9},        {" -0.5\t", -0.5},  {"+3", 3.0},         {"1e3", 1000.0},
      {"2.5E-3", 0.0025},   {"1.", 1.0},         {".5", 0.5},         {"7d", 7.0},
      {"7F", 7.0},          {"Infinity", inf},   {"-Infinity", -inf}, {"0x1.8p1", 3.0},
      {"0X10P0d", 16.0},    {"1e400", inf},      {"-1e400", -inf},    {"1e-400", 0.0},
      {"0.000e99999", 0.0}, {"", std::nullopt},  {"  ", std::nullopt}, {".", std::nullopt},
      {"e3", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt}, {"abc", std::nullopt},
      {"1,5", std::nullopt}, {"1 2", std::nullopt}, {"inf", std::nullopt},
      {"nan", std::nullopt}, {"infinity", std::nullopt}, {"NaNd", std::nullopt},
      {"0x1.8", std::nullopt}, {"0x", std::nullopt}, {"--1", std::nullopt},
      {"1.2.3", std::nullopt}, {"1ff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDouble(c.text), c.expected) << c.text;
  EXPECT_TRUE(std::isnan(*ParseDouble("NaN")));
  EXPECT_TRUE(std::signbit(*ParseDouble("-0.0")));
  EXPECT_TRUE(std::signbit(*ParseDouble("-1e-400")));
  EXPECT_EQ(ParseDouble("4.9E-324"), std::numeric_limits<double>::denorm_min());
}

TEST(JavaText, DoubleTextReadsBackToTheSameDouble) {
  for (double v : {0.1, 1.0 / 7, 123456.789, 6.02214076E23, 5E-324, 1.7976931348623157E308}) {
    EXPECT_EQ(ParseDouble(DoubleToText(v)), v) << DoubleToText(v);
  }
}

TEST(JavaText, DoubleToIntCutsTowardZeroAndSaturates) {
  const std::pair<double, int32_t> cases[] = {
      {10.9, 10}, {-0.5, 0}, {-10.9, -10}, {std::nan(""), 0}, {1e20, 2147483647},
      {-1e20, -2147483647 - 1}, {2147483647.5, 2147483647}};
  for (const auto& [in, out] : cases) EXPECT_EQ(DoubleToInt(in), out) << in;
}

}  // namespace
}  // namespace qln::jtext
