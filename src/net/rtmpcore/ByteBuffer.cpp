#include "net/rtmpcore/ByteBuffer.h"

#include <bit>
#include <cstring>

namespace qln::rtmp {

void ByteWriter::u16(uint16_t v) {
  u8(static_cast<uint8_t>(v >> 8));
  u8(static_cast<uint8_t>(v));
}

void ByteWriter::u24(uint32_t v) {
  u8(static_cast<uint8_t>(v >> 16));
  u8(static_cast<uint8_t>(v >> 8));
  u8(static_cast<uint8_t>(v));
}

void ByteWriter::u32(uint32_t v) {
  u16(static_cast<uint16_t>(v >> 16));
  u16(static_cast<uint16_t>(v));
}

void ByteWriter::u32le(uint32_t v) {
  for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::f64(double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  u32(static_cast<uint32_t>(bits >> 32));
  u32(static_cast<uint32_t>(bits));
}

void ByteWriter::bytes(std::span<const uint8_t> data) {
  out_->insert(out_->end(), data.begin(), data.end());
}

void ByteWriter::text(std::string_view s) {
  out_->insert(out_->end(), s.begin(), s.end());
}

void ByteReader::need(size_t n) const {
  if (remaining() < n) {
    throw DecodeError("truncated input: need " + std::to_string(n) + " bytes, have " +
                      std::to_string(remaining()));
  }
}

uint8_t ByteReader::u8() {
  need(1);
  return data_[pos_++];
}

uint8_t ByteReader::peek() const {
  need(1);
  return data_[pos_];
}

uint16_t ByteReader::u16() {
  need(2);
  const uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

uint32_t ByteReader::u24() {
  need(3);
  const uint32_t v = (uint32_t{data_[pos_]} << 16) | (uint32_t{data_[pos_ + 1]} << 8) |
                     data_[pos_ + 2];
  pos_ += 3;
  return v;
}

uint32_t ByteReader::u32() {
  const uint32_t high = u16();
  return (high << 16) | u16();
}

uint32_t ByteReader::u32le() {
  need(4);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{data_[pos_ + i]} << (8 * i);
  pos_ += 4;
  return v;
}

double ByteReader::f64() {
  const uint64_t high = u32();
  const uint64_t bits = (high << 32) | u32();
  return std::bit_cast<double>(bits);
}

std::span<const uint8_t> ByteReader::bytes(size_t n) {
  need(n);
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::string ByteReader::text(size_t n) {
  auto b = bytes(n);
  return std::string(b.begin(), b.end());
}

std::string HexText(std::span<const uint8_t> data, size_t limit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  const size_t n = std::min(data.size(), limit);
  out.reserve(n * 3 + 8);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  if (data.size() > limit) out += " ...";
  return out;
}

}  // namespace qln::rtmp
