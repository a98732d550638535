#include "logger/LogText.h"

#include <cstdint>

#include <fmt/format.h>

namespace qln {
namespace {

// Bytes of the UTF-8 sequence that starts `text` (1 to 4), or 0 when it is not a valid one.
size_t SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t minimum = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not text.
  if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

uint32_t CodePoint(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead;
  uint32_t code = lead & (0x7F >> sequence.size());
  for (size_t i = 1; i < sequence.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  }
  return code;
}

// Characters that reorder the text around them when a viewer shows the line: a name holding
// one could make a line read otherwise than it was written.
bool IsBidirectionalControl(uint32_t code) {
  return code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

void AppendEscaped(std::string& out, std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = SequenceLength(text.substr(at));
    if (length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    const std::string_view sequence = text.substr(at, length);
    const uint32_t code = CodePoint(sequence);
    at += length;
    switch (code) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (code < 0x20 || code == 0x7F) {
      out += fmt::format("\\x{:02x}", code);
    } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
               IsBidirectionalControl(code)) {
      out += fmt::format("\\u{:04x}", code);
    } else {
      out += sequence;
    }
  }
}

std::string& OwnLines() {
  thread_local std::string text;
  return text;
}

}  // namespace

std::string ForLog(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Cut before a sequence that would cross the limit (a sequence has at most 3 trailing bytes).
  size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0; ++back) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  return std::string(text.substr(0, cut)) + "... " + LengthForLog(text);
}

std::string LengthForLog(std::string_view text) {
  return "(" + std::to_string(text.size()) + " characters)";
}

std::string EscapeForLog(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

std::string LogMessageText(std::string_view message) {
  const std::string& own = OwnLines();
  const size_t at = own.empty() ? std::string_view::npos : message.rfind(own);
  if (at == std::string_view::npos) return EscapeForLog(message);
  std::string out;
  AppendEscaped(out, message.substr(0, at));
  out += own;
  AppendEscaped(out, message.substr(at + own.size()));
  return out;
}

void KeepLineBreaksOf(std::string lines) { OwnLines() = std::move(lines); }

}  // namespace qln
