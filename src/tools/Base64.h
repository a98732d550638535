#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding), as the proxy authentication headers carry it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qln::base64 {

// The value of one alphabet character, or -1.
int DigitValue(char c);

std::string Encode(std::span<const uint8_t> bytes);

// Strict: only alphabet characters, length a multiple of four, padding only at the end.
// Anything else gives nullopt.
std::optional<std::vector<uint8_t>> Decode(std::string_view text);

}  // namespace qln::base64
