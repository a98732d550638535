#include "tools/Properties.h"

#include <cstdint>
#include <optional>

namespace qln::properties {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Appends one UTF-16 unit stream to UTF-8; a surrogate that does not pair becomes U+FFFD.
class Utf8Builder {
 public:
  void Add(uint16_t unit) {
    if (pendingHigh_) {
      const uint16_t high = *pendingHigh_;
      pendingHigh_.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        Code(0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
        return;
      }
      Code(0xFFFD);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pendingHigh_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      Code(0xFFFD);
    } else {
      Code(unit);
    }
  }
  std::string Take() {
    if (pendingHigh_) Code(0xFFFD);
    pendingHigh_.reset();
    return std::move(out_);
  }

 private:
  void Code(uint32_t cp) {
    if (cp < 0x80) {
      out_ += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out_ += static_cast<char>(0xC0 | (cp >> 6));
      out_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out_ += static_cast<char>(0xE0 | (cp >> 12));
      out_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out_ += static_cast<char>(0xF0 | (cp >> 18));
      out_ += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out_ += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string out_;
  std::optional<uint16_t> pendingHigh_;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Resolves the escapes of a key or value (still holding its backslashes) into UTF-8.
std::string Unescape(std::string_view raw) {
  Utf8Builder out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\') {
      out.Add(static_cast<unsigned char>(c));  // ISO-8859-1: the byte is the code point
      continue;
    }
    if (++i == raw.size()) break;  // a lone backslash at the very end stands for nothing
    c = raw[i];
    switch (c) {
      case 't': out.Add('\t'); break;
      case 'n': out.Add('\n'); break;
      case 'r': out.Add('\r'); break;
      case 'f': out.Add('\f'); break;
      case 'u': {
        uint16_t unit = 0;
        for (int d = 0; d < 4; ++d) {
          const int v = i + 1 < raw.size() ? HexValue(raw[i + 1]) : -1;
          if (v < 0) throw MalformedProperties("Malformed \\uxxxx encoding.");
          unit = static_cast<uint16_t>(unit * 16 + v);
          ++i;
        }
        out.Add(unit);
        break;
      }
      default: out.Add(static_cast<unsigned char>(c)); break;
    }
  }
  return out.Take();
}

// Joins natural lines into logical ones: an odd number of backslashes before the line end
// continues the line, and the next line's leading blanks are dropped. Comment and blank lines
// are skipped.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool Next(std::string& line) {
    line.clear();
    bool continuing = false;
    while (pos_ < text_.size()) {
      size_t start = pos_;
      while (start < text_.size() && IsBlank(text_[start])) ++start;
      size_t end = start;
      while (end < text_.size() && !IsLineEnd(text_[end])) ++end;
      pos_ = end;
      if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;  // "\n", "\r" or "\r\n"
      const std::string_view natural = text_.substr(start, end - start);
      if (!continuing && (natural.empty() || natural[0] == '#' || natural[0] == '!')) continue;
      size_t backslashes = 0;
      while (backslashes < natural.size() && natural[natural.size() - 1 - backslashes] == '\\') {
        ++backslashes;
      }
      if (backslashes % 2 == 1) {
        line.append(natural.substr(0, natural.size() - 1));
        continuing = true;
        continue;
      }
      line.append(natural);
      return true;
    }
    return continuing;  // a continuation at the end of the file ends the line there
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::map<std::string, std::string> Parse(std::string_view isoLatin1Bytes) {
  std::map<std::string, std::string> result;
  LineReader lines(isoLatin1Bytes);
  std::string line;
  while (lines.Next(line)) {
    // The key ends at the first unescaped separator or blank.
    size_t keyEnd = 0;
    bool escaped = false;
    for (; keyEnd < line.size(); ++keyEnd) {
      const char c = line[keyEnd];
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '=' || c == ':' || IsBlank(c)) {
        break;
      }
    }
    size_t valueStart = keyEnd;
    while (valueStart < line.size() && IsBlank(line[valueStart])) ++valueStart;
    if (valueStart < line.size() && (line[valueStart] == '=' || line[valueStart] == ':')) {
      ++valueStart;
      while (valueStart < line.size() && IsBlank(line[valueStart])) ++valueStart;
    }
    const std::string_view view(line);
    result[Unescape(view.substr(0, keyEnd))] = Unescape(view.substr(valueStart));
  }
  return result;
}

}  // namespace qln::properties
