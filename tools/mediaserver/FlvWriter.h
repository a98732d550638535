#pragma once
// FLV files, as a media server records a stream: a 9-byte file header, then tags, each followed
// by the size of the tag just written.
//
//   file header  "FLV", version 1, flags (4 audio | 1 video), header size 9, previous tag size 0
//   tag          type:8, body size:24, timestamp low 24 bits, timestamp high 8 bits,
//                stream id:24 (always 0), body, then tag size (11 + body size):32
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qln::mediaserver {

inline constexpr uint8_t kFlvAudioTag = 8;
inline constexpr uint8_t kFlvVideoTag = 9;
inline constexpr uint8_t kFlvScriptTag = 18;

std::string FlvFileHeader(bool hasVideo = true, bool hasAudio = false);
// One tag with its trailing size. Throws std::invalid_argument for a body over 16 MiB - 1.
std::string FlvTag(uint8_t type, uint32_t timestampMs, std::span<const uint8_t> body);

// A whole FLV file built in memory.
class FlvWriter {
 public:
  explicit FlvWriter(bool hasVideo = true, bool hasAudio = false);

  // body: a complete video tag body (frame type and codec id byte first).
  void AddVideoTag(uint32_t timestampMs, std::span<const uint8_t> body);
  void AddTag(uint8_t type, uint32_t timestampMs, std::span<const uint8_t> body);

  const std::string& Bytes() const { return bytes_; }
  void Save(const std::filesystem::path& path) const;

 private:
  std::string bytes_;
};

}  // namespace qln::mediaserver
