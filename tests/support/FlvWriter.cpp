#include "support/FlvWriter.h"

#include <fstream>
#include <stdexcept>

namespace qln::test {
namespace {

void PutBe(std::string& out, uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

}  // namespace

FlvWriter::FlvWriter(bool hasVideo, bool hasAudio) {
  bytes_ = "FLV";
  bytes_.push_back(1);  // version
  bytes_.push_back(static_cast<char>((hasAudio ? 0x04 : 0) | (hasVideo ? 0x01 : 0)));
  PutBe(bytes_, 9, 4);  // header size
  PutBe(bytes_, 0, 4);  // PreviousTagSize0
}

void FlvWriter::AddVideoTag(uint32_t timestampMs, const std::vector<uint8_t>& body) {
  AddTag(kVideoTag, timestampMs, body.data(), body.size());
}

void FlvWriter::AddTag(uint8_t type, uint32_t timestampMs, const uint8_t* data, size_t size) {
  if (size > 0xFFFFFF) throw std::invalid_argument("FLV tag body over 16 MiB");
  bytes_.push_back(static_cast<char>(type));
  PutBe(bytes_, static_cast<uint32_t>(size), 3);
  PutBe(bytes_, timestampMs & 0xFFFFFF, 3);
  bytes_.push_back(static_cast<char>(timestampMs >> 24));  // timestamp extension
  PutBe(bytes_, 0, 3);                                     // stream id
  bytes_.append(reinterpret_cast<const char*>(data), size);
  PutBe(bytes_, static_cast<uint32_t>(11 + size), 4);  // PreviousTagSize
}

void FlvWriter::Save(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace qln::test
