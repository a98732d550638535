#pragma once
// Texts from outside the program as log lines carry them: a server's calls and answers, a proxy's
// replies, the fields of a start-up link. Escaped, so that no text can forge or break a line, and
// cut to a few hundred characters with its full length given, so that one large text cannot fill
// the log and roll its history away. Every such text goes through here before it is logged.
#include <cstddef>
#include <string>
#include <string_view>

namespace qln {

inline constexpr size_t kLogTextLimit = 300;

// The text with control characters (C0, DEL, C1, the Unicode line and paragraph separators)
// and invalid UTF-8 bytes written as escapes ("\n", "\t", "\x00", "\u2028"), a backslash as
// "\\", and cut after `limit` bytes of the text: "first part... (N characters)".
std::string ForLog(std::string_view text, size_t limit = kLogTextLimit);

// "(N characters)": all that is logged of a text that must not be (a secret, a typed key).
std::string LengthForLog(std::string_view text);

}  // namespace qln
