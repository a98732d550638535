#include "tools/JavaText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qln::jtext {

std::optional<int32_t> ParseInt(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
    if (text.size() == 1) return std::nullopt;
  }
  int64_t value = 0;
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : int64_t{std::numeric_limits<int32_t>::max()};
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  if (separator.empty()) {
    parts.emplace_back(text);
    return parts;
  }
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      break;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  if (text.empty()) return parts;
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  if (from.empty()) return out;
  for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
    out.replace(at, from.size(), to);
  }
  return out;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendReplacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

std::optional<std::string> UrlFormDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      bytes += c;
    }
  }
  return SanitizeUtf8(bytes);
}

std::string SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    // The lead byte fixes the length and the range its second byte must fall in; a second byte
    // outside that range makes the lead byte alone one malformed sequence, as the platform's
    // decoder counts it (overlong forms and values beyond U+10FFFF are caught here).
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      AppendReplacement(out);
      ++i;
      continue;
    }
    uint32_t cp = b0 & (0xFF >> (length + 1));
    int taken = 1;
    for (; taken < length && i + taken < bytes.size(); ++taken) {
      const auto b = static_cast<unsigned char>(bytes[i + taken]);
      const bool inRange = taken == 1 ? (b >= low && b <= high) : (b & 0xC0) == 0x80;
      if (!inRange) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    // A cut-off or broken sequence is one replacement for the bytes taken so far; a complete
    // surrogate is one replacement for all three bytes.
    if (taken < length || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendReplacement(out);
      i += taken;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

namespace {

// Shortest digits of a positive finite double: "d[ddd]" and the exponent of the first digit.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal ScientificDigits(double positive, int precision) {
  char buffer[64];
  const auto written =
      precision < 0
          ? std::to_chars(buffer, buffer + sizeof buffer, positive, std::chars_format::scientific)
          : std::to_chars(buffer, buffer + sizeof buffer, positive, std::chars_format::scientific,
                          precision);
  const std::string_view text(buffer, static_cast<size_t>(written.ptr - buffer));
  const size_t e = text.find('e');
  Decimal out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  out.exponent);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

bool ReadsBackAs(const Decimal& d, double positive) {
  const std::string text = d.digits.substr(0, 1) + "." + d.digits.substr(1) + "e" +
                           std::to_string(d.exponent);
  double back = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
  return r.ec == std::errc() && back == positive;
}

}  // namespace

std::string DoubleToText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const double positive = std::fabs(value);
  Decimal d = ScientificDigits(positive, -1);
  if (d.digits.size() == 1) {
    // The format always shows two digits, so a two-digit decimal closer to the value wins over
    // the one-digit one (only the smallest subnormals have such a wide rounding interval).
    const Decimal two = ScientificDigits(positive, 1);
    if (two.digits.size() == 2 && ReadsBackAs(two, positive)) d = two;
  }
  std::string out = value < 0 ? "-" : "";
  if (d.exponent >= -3 && d.exponent < 7) {
    if (d.exponent < 0) {
      out += "0." + std::string(static_cast<size_t>(-d.exponent - 1), '0') + d.digits;
    } else {
      const auto whole = static_cast<size_t>(d.exponent) + 1;
      if (d.digits.size() <= whole) {
        out += d.digits + std::string(whole - d.digits.size(), '0') + ".0";
      } else {
        out += d.digits.substr(0, whole) + "." + d.digits.substr(whole);
      }
    }
    return out;
  }
  out += d.digits.substr(0, 1) + "." + (d.digits.size() > 1 ? d.digits.substr(1) : "0");
  out += "E" + std::to_string(d.exponent);
  return out;
}

namespace {

bool IsDigitOf(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && HexValue(c) >= 0;
}

}  // namespace

std::optional<double> ParseDouble(std::string_view text) {
  std::string_view body = Trim(text);
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (body == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (body == "Infinity") return sign * std::numeric_limits<double>::infinity();
  if (!body.empty() && std::string_view("fFdD").find(body.back()) != std::string_view::npos) {
    body.remove_suffix(1);
  }
  const bool hex = body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (hex) body.remove_prefix(2);

  // Mantissa: digits, an optional point, digits; at least one digit.
  size_t i = 0;
  int integerDigits = 0;
  int firstNonZero = -1;  // index among all mantissa digits
  int digitCount = 0;
  bool point = false;
  for (; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!IsDigitOf(c, hex)) break;
    if (firstNonZero < 0 && c != '0') firstNonZero = digitCount;
    ++digitCount;
    if (!point) ++integerDigits;
  }
  if (digitCount == 0) return std::nullopt;

  // Exponent: decimal "e", mandatory binary "p" for hexadecimal.
  const char marker = hex ? 'p' : 'e';
  int64_t exponent = 0;
  if (i < body.size() && (body[i] == marker || body[i] == marker - 32)) {
    ++i;
    bool negativeExponent = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negativeExponent = body[i++] == '-';
    const size_t digitsStart = i;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
      exponent = std::min<int64_t>(exponent * 10 + (body[i] - '0'), 1'000'000'000);
    }
    if (i == digitsStart) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
  } else if (hex) {
    return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  if (firstNonZero < 0) return sign * 0.0;

  double value = 0;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), value,
                                      hex ? std::chars_format::hex : std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // The magnitude of the first significant digit tells overflow from underflow.
    const int64_t order = int64_t{integerDigits - firstNonZero - 1} * (hex ? 4 : 1) + exponent;
    return order >= 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
  }
  if (result.ec != std::errc() || result.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return sign * value;
}

int32_t DoubleToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

}  // namespace qln::jtext
