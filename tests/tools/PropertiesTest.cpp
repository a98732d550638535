#include "tools/Properties.h"

#include <gtest/gtest.h>

namespace qln::properties {
namespace {

using Map = std::map<std::string, std::string>;

TEST(Properties, SeparatorsCommentsAndBlankLines) {
  const Map expected = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "four five "},
                        {"e", ""},  {"f", "=x"}, {"g", ""}};
  EXPECT_EQ(Parse("# comment\n! also\n\n   \na=1\nb : 2\n  c 3\nd=four five \ne\nf==x\ng=\n"),
            expected);
}

TEST(Properties, LineEndingsAndContinuations) {
  EXPECT_EQ(Parse("a=1\r\nb=2\rc=3"), (Map{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  // An odd number of trailing backslashes continues; the next line's leading blanks go.
  EXPECT_EQ(Parse("k=one \\\n    two\\\\\nl=x\\\n"), (Map{{"k", "one two\\"}, {"l", "x"}}));
  // A continued line may start with what would otherwise be a comment.
  EXPECT_EQ(Parse("k=a\\\n#b"), (Map{{"k", "a#b"}}));
}

TEST(Properties, EscapesAndIsoLatin1Bytes) {
  EXPECT_EQ(Parse("k=\\u00e9t\\u00C9 \\t\\n\\:\\=\\\\ \\q"),
            (Map{{"k", "\xC3\xA9t\xC3\x89 \t\n:=\\ q"}}));
  EXPECT_EQ(Parse("key\\ with\\=sep = v"), (Map{{"key with=sep", "v"}}));
  EXPECT_EQ(Parse("k=caf\xE9"), (Map{{"k", "caf\xC3\xA9"}}));      // one byte, one character
  EXPECT_EQ(Parse("k=\\ud83d\\ude00"), (Map{{"k", "\xF0\x9F\x98\x80"}}));  // a surrogate pair
  EXPECT_EQ(Parse("k=\\ud83dx"), (Map{{"k", "\xEF\xBF\xBDx"}}));    // a lone surrogate
  EXPECT_EQ(Parse("k=v\nk=w"), (Map{{"k", "w"}}));
}

TEST(Properties, MalformedUnicodeEscapeFails) {
  EXPECT_THROW(Parse("k=\\u00g1"), MalformedProperties);
  EXPECT_THROW(Parse("k=\\u12"), MalformedProperties);
}

}  // namespace
}  // namespace qln::properties
