#pragma once
// Writes the received Screen Video v2 messages into FLV files: one file per connection, stream
// and run of one picture size (decoders refuse a size change inside a file), named
// "video-<width>x<height>-<n>.flv" with n counting the files of this recorder from 1. Bodies and
// timestamps are kept exactly as received. Safe to call from several threads.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qln::mediaserver {

inline constexpr uint8_t kScreenVideoV2CodecId = 6;

struct PictureSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The picture size of a Screen Video v2 video tag body: after the frame type and codec byte,
// 4 bits block width, 12 bits image width, 4 bits block height, 12 bits image height.
// nullopt for another codec or a body too short to hold the header.
std::optional<PictureSize> ScreenVideoV2Size(std::span<const uint8_t> body);

struct VideoFile {
  std::filesystem::path path;  // empty when the recorder keeps no files
  PictureSize size;
  int connection = 0;
  uint32_t stream = 0;
  size_t frames = 0;
};

class VideoRecorder {
 public:
  // folder: where files go (created when missing); empty: count the frames, write nothing.
  explicit VideoRecorder(std::filesystem::path folder);
  ~VideoRecorder();

  // One video message. Returns a line for the log when it starts a file or is not recorded.
  std::optional<std::string> Record(int connection, uint32_t stream, uint32_t timestamp,
                                    std::span<const uint8_t> body);
  // Closes the files of a stream (unpublished) or of a connection (stream nullopt: closed).
  void End(int connection, std::optional<uint32_t> stream = std::nullopt);
  void EndAll();

  std::vector<VideoFile> Files() const;
  size_t Frames() const;

 private:
  struct Open {
    size_t index = 0;  // into files_
    std::ofstream out;
  };
  mutable std::mutex mutex_;
  std::filesystem::path folder_;
  std::vector<VideoFile> files_;
  std::map<std::pair<int, uint32_t>, Open> open_;
  size_t frames_ = 0;
};

}  // namespace qln::mediaserver
