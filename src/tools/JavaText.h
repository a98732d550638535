#pragma once
// The text rules of the platform the wire formats and links were designed against. Links,
// server arguments and version texts are interpreted exactly as that platform did, so the
// rules live here once and every caller uses them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qln::jtext {

// Optional sign, ASCII digits only, 32-bit range, no trimming; anything else fails.
std::optional<int32_t> ParseInt(std::string_view text);

// Removes every leading and trailing character up to U+0020 (control characters included).
std::string_view Trim(std::string_view text);

// Splits at every occurrence of a literal separator and drops trailing empty parts;
// an empty input gives one empty part.
std::vector<std::string> Split(std::string_view text, std::string_view separator);

std::string ToLowerAscii(std::string_view text);

// Replaces every occurrence of a literal text, scanning left to right past each replacement;
// an empty `from` leaves the text as it is.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// "+" is a space, "%XY" a byte; the bytes are read as UTF-8 (malformed sequences become
// U+FFFD). A "%" without two hexadecimal digits after it fails.
std::optional<std::string> UrlFormDecode(std::string_view text);

// Bytes read as UTF-8 with every malformed sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

// A double as that platform prints it: "NaN", "Infinity", "-0.0"; plain notation with at least
// one fraction digit from 1.0E-3 up to below 1.0E7 ("5.5", "100.0", "0.001"), otherwise
// "d.dddE[-]n" ("1.0E10", "1.234E-5"); the fewest digits that read back to the same double.
std::string DoubleToText(double value);

// The platform's cast of a double to a 32-bit integer: toward zero, saturating at the limits,
// not-a-number 0.
int32_t DoubleToInt(double value);
// The platform's double reading: trims as Trim does, then an optional sign and "NaN",
// "Infinity", a decimal ("1", "1.", ".5", "1e3", "-2.5E-3") or a hexadecimal ("0x1.8p1")
// number, with an optional type letter (f, F, d, D) at the end. Values beyond the double range
// become infinite or zero. Anything else fails.
std::optional<double> ParseDouble(std::string_view text);

}  // namespace qln::jtext
