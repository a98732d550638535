#pragma once
// Builds an FLV file in memory, tag by tag, so that tests can hand our video bodies to an
// independent decoder (ffmpeg) exactly as a media server would record them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qln::test {

class FlvWriter {
 public:
  static constexpr uint8_t kAudioTag = 8;
  static constexpr uint8_t kVideoTag = 9;
  static constexpr uint8_t kScriptTag = 18;

  explicit FlvWriter(bool hasVideo = true, bool hasAudio = false);

  // body: a complete video tag body (frame type and codec id byte first).
  void AddVideoTag(uint32_t timestampMs, const std::vector<uint8_t>& body);
  void AddTag(uint8_t type, uint32_t timestampMs, const uint8_t* data, size_t size);

  const std::string& Bytes() const { return bytes_; }
  void Save(const std::filesystem::path& path) const;

 private:
  std::string bytes_;
};

}  // namespace qln::test
