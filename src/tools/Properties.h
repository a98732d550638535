#pragma once
// The platform's key=value settings format, as the text catalogue and the proxy settings file
// are written in it: bytes read as ISO-8859-1, "\uXXXX" and the usual backslash escapes, lines
// continued by a trailing backslash, "#" and "!" comments, "=", ":" or blanks between key and
// value. One reader for every such file.
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qln::properties {

// A "\u" escape without four hexadecimal digits.
class MalformedProperties : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The file's keys and values as UTF-8; a key given twice keeps its last value. Throws
// MalformedProperties.
std::map<std::string, std::string> Parse(std::string_view isoLatin1Bytes);

}  // namespace qln::properties
