#pragma once
// Byte helpers for protocol tests: hexadecimal text both ways, and a random source that
// repeats (std::mt19937's sequence is fixed by the standard), for reproducible packets and keys.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qln::test {

template <typename Bytes>
std::string ToHex(const Bytes& bytes) {
  std::string text;
  char buffer[3];
  for (uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02x", b);
    text += buffer;
  }
  return text;
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t n = 0; n + 1 < hex.size(); n += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(n, 2), nullptr, 16)));
  }
  return bytes;
}

// Bytes written as a list of small integers, as in a protocol diagram.
inline std::vector<uint8_t> B(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// n bytes counting up from seed (wrapping): a payload whose every byte tells where it came from.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i);
  return out;
}

inline std::function<void(uint8_t*, size_t)> SeededBytes(uint32_t seed) {
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine](uint8_t* data, size_t length) {
    for (size_t n = 0; n < length; ++n) data[n] = static_cast<uint8_t>((*engine)() & 0xFF);
  };
}

}  // namespace qln::test
