#include "mediaserver/FlvWriter.h"

#include <fstream>
#include <stdexcept>

namespace qln::mediaserver {
namespace {

constexpr uint32_t kFileHeaderSize = 9;
constexpr uint32_t kTagHeaderSize = 11;
constexpr size_t kMaxBodySize = 0xFFFFFF;

void PutBe(std::string& out, uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

}  // namespace

std::string FlvFileHeader(bool hasVideo, bool hasAudio) {
  std::string out = "FLV";
  out.push_back(1);  // version
  out.push_back(static_cast<char>((hasAudio ? 0x04 : 0) | (hasVideo ? 0x01 : 0)));
  PutBe(out, kFileHeaderSize, 4);
  PutBe(out, 0, 4);  // size of the tag before the first: none
  return out;
}

std::string FlvTag(uint8_t type, uint32_t timestampMs, std::span<const uint8_t> body) {
  if (body.size() > kMaxBodySize) throw std::invalid_argument("FLV tag body over 16 MiB");
  std::string out;
  out.reserve(kTagHeaderSize + body.size() + 4);
  out.push_back(static_cast<char>(type));
  PutBe(out, static_cast<uint32_t>(body.size()), 3);
  PutBe(out, timestampMs & 0xFFFFFF, 3);
  out.push_back(static_cast<char>(timestampMs >> 24));  // timestamp extension
  PutBe(out, 0, 3);                                     // stream id
  out.append(reinterpret_cast<const char*>(body.data()), body.size());
  PutBe(out, static_cast<uint32_t>(kTagHeaderSize + body.size()), 4);
  return out;
}

FlvWriter::FlvWriter(bool hasVideo, bool hasAudio) : bytes_(FlvFileHeader(hasVideo, hasAudio)) {}

void FlvWriter::AddVideoTag(uint32_t timestampMs, std::span<const uint8_t> body) {
  AddTag(kFlvVideoTag, timestampMs, body);
}

void FlvWriter::AddTag(uint8_t type, uint32_t timestampMs, std::span<const uint8_t> body) {
  bytes_ += FlvTag(type, timestampMs, body);
}

void FlvWriter::Save(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace qln::mediaserver
