#include "logger/LogText.h"

#include <gtest/gtest.h>

#include <string>

namespace qln {
namespace {

using namespace std::string_literals;

TEST(LogText, EscapesWhatCouldForgeOrBreakALine) {
  const struct {
    std::string input;
    std::string logged;
  } cases[] = {
      {"plain text, été, 東京", "plain text, été, 東京"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"nul\0here"s, "nul\\x00here"},
      {"bell\x07 esc\x1b del\x7f", "bell\\x07 esc\\x1b del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"next line \xc2\x85 separator \xe2\x80\xa8", "next line \\u0085 separator \\u2028"},
      {"bad \xff\xfe utf-8 \xc3", "bad \\xff\\xfe utf-8 \\xc3"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
  };
  for (const auto& c : cases) EXPECT_EQ(ForLog(c.input), c.logged) << c.input;
}

TEST(LogText, CutsLongTextsAndGivesTheirLength) {
  const std::string big(12 * 1024 * 1024, 'x');
  EXPECT_EQ(ForLog(big), std::string(kLogTextLimit, 'x') + "... (12582912 characters)");
  EXPECT_EQ(ForLog("abcdef", 6), "abcdef");
  EXPECT_EQ(ForLog("abcdefg", 6), "abcdef... (7 characters)");
  // Never in the middle of a character.
  EXPECT_EQ(ForLog("abcdé", 5), "abcd... (6 characters)");
  EXPECT_EQ(ForLog("a\nbcd", 3), "a\\nb... (5 characters)");
}

TEST(LogText, LengthOnly) {
  EXPECT_EQ(LengthForLog(""), "(0 characters)");
  EXPECT_EQ(LengthForLog("secret"), "(6 characters)");
}

}  // namespace
}  // namespace qln
