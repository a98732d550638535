#pragma once
// Texts from outside the program in the log: a server's calls and answers, a proxy's replies, the
// fields of a start-up link, participants' names.
//
// Escaping happens in one place, where a line is formatted (QlnLogFormatter, through
// LogMessageText): every message is escaped whole, so no text can forge or break a line, or
// reorder one on screen, whichever call site logged it. Call sites only cut long outside texts
// (ForLog), so that one large text cannot fill the log and roll its history away.
#include <cstddef>
#include <string>
#include <string_view>

namespace qln {

inline constexpr size_t kLogTextLimit = 300;

// The text cut after `limit` bytes: "first part... (N characters)"; never inside a UTF-8
// sequence. Not escaped: its log line is.
std::string ForLog(std::string_view text, size_t limit = kLogTextLimit);

// "(N characters)": all that is logged of a text that must not be (a secret, a typed key).
std::string LengthForLog(std::string_view text);

// The text with control characters (C0, DEL, C1), the Unicode line and paragraph separators,
// the bidirectional controls (U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) and invalid UTF-8
// bytes written as escapes ("\n", "\t", "\x00", "\u202e"). A backslash stays as it is: the
// program's own texts hold some (Windows paths), and a literal "\n" forges nothing.
std::string EscapeForLog(std::string_view text);

// A message as its log line carries it: escaped as EscapeForLog does, except for the text most
// recently marked on this thread by KeepLineBreaksOf, which goes in as it is: the program's own
// lines (a failure's stack frames, a refused field list). An outside text cannot borrow those
// line breaks: it would have to hold the marked text whole (for frames, addresses of this
// process).
std::string LogMessageText(std::string_view message);

// Marks `lines` as lines of the program's own for the messages logged on this thread from now
// on: their line breaks stay. Every outside text inside them must be escaped already
// (EscapeForLog). An empty text marks none.
void KeepLineBreaksOf(std::string lines);

}  // namespace qln
