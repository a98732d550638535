#pragma once
// Big-endian byte reading and writing for the RTMP wire formats.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qln::rtmp {

// Raised for input that does not follow the wire format (truncated or malformed bytes).
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<uint8_t>;

// Appends to a growable buffer; multi-byte integers are big-endian unless named otherwise.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(Bytes& out) : out_(&out) {}
  ByteWriter(const ByteWriter&) = delete;  // out_ may point at own_
  ByteWriter& operator=(const ByteWriter&) = delete;

  void u8(uint8_t v) { out_->push_back(v); }
  void u16(uint16_t v);
  void u24(uint32_t v);
  void u32(uint32_t v);
  void u32le(uint32_t v);  // the message stream id of a type 0 chunk header
  void f64(double v);
  void bytes(std::span<const uint8_t> data);
  void text(std::string_view s);

  const Bytes& data() const { return *out_; }
  Bytes take() { return std::move(*out_); }
  size_t size() const { return out_->size(); }

 private:
  Bytes own_;
  Bytes* out_ = &own_;
};

// Reads from a byte span; every read past the end raises DecodeError.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u24();
  uint32_t u32();
  uint32_t u32le();
  double f64();
  std::span<const uint8_t> bytes(size_t n);
  std::string text(size_t n);

  uint8_t peek() const;
  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }
  bool empty() const { return remaining() == 0; }
  std::span<const uint8_t> rest() const { return data_.subspan(pos_); }

 private:
  void need(size_t n) const;
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// "01 02 ff" style text of bytes, for debug logs and test messages.
std::string HexText(std::span<const uint8_t> data, size_t limit = 64);

}  // namespace qln::rtmp
