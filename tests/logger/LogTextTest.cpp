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
      // Kept: a Windows path of ours reads as it is.
      {"C:\\Temp\\QLN", "C:\\Temp\\QLN"},
      {"next line \xc2\x85 separator \xe2\x80\xa8", "next line \\u0085 separator \\u2028"},
      {"bad \xff\xfe utf-8 \xc3", "bad \\xff\\xfe utf-8 \\xc3"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      // Bidirectional controls: a right-to-left override in a name would reorder the line.
      {"Bob\u202Etxt.exe", "Bob\\u202etxt.exe"},
      {"\u200E\u200F \u202A\u202B\u202C\u202D \u2066\u2067\u2068\u2069",
       "\\u200e\\u200f \\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068\\u2069"},
      // Neighbours that reorder nothing stay as they are.
      {"\u200D \u2065 \u206A", "\u200D \u2065 \u206A"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForLog(c.input), c.logged) << c.input;
}

TEST(LogText, CutsLongTextsAndGivesTheirLength) {
  const std::string big(12 * 1024 * 1024, 'x');
  EXPECT_EQ(ForLog(big), std::string(kLogTextLimit, 'x') + "... (12582912 characters)");
  EXPECT_EQ(ForLog("abcdef", 6), "abcdef");
  EXPECT_EQ(ForLog("abcdefg", 6), "abcdef... (7 characters)");
  // Never in the middle of a character.
  EXPECT_EQ(ForLog("abcdé", 5), "abcd... (6 characters)");
  // Cut only: the escaping is its log line's.
  EXPECT_EQ(ForLog("a\nbcd", 3), "a\nb... (5 characters)");
}

TEST(LogText, LengthOnly) {
  EXPECT_EQ(LengthForLog(""), "(0 characters)");
  EXPECT_EQ(LengthForLog("secret"), "(6 characters)");
}

}  // namespace
}  // namespace qln
