#include "mediaserver/VideoRecorder.h"

#include "mediaserver/FlvWriter.h"

namespace qln::mediaserver {

namespace {
constexpr size_t kScreenVideoV2HeaderSize = 5;
}

std::optional<PictureSize> ScreenVideoV2Size(std::span<const uint8_t> body) {
  if (body.size() < kScreenVideoV2HeaderSize || (body[0] & 0x0F) != kScreenVideoV2CodecId) {
    return std::nullopt;
  }
  return PictureSize{((body[1] & 0x0F) << 8) | body[2], ((body[3] & 0x0F) << 8) | body[4]};
}

VideoRecorder::VideoRecorder(std::filesystem::path folder) : folder_(std::move(folder)) {
  if (!folder_.empty()) std::filesystem::create_directories(folder_);
}

VideoRecorder::~VideoRecorder() { EndAll(); }

std::optional<std::string> VideoRecorder::Record(int connection, uint32_t stream, uint32_t timestamp,
                                                 std::span<const uint8_t> body) {
  const std::optional<PictureSize> size = ScreenVideoV2Size(body);
  if (!size) {
    return "video not recorded: " + std::to_string(body.size()) + " bytes, codec " +
           std::to_string(body.empty() ? -1 : body[0] & 0x0F);
  }
  std::lock_guard lock(mutex_);
  ++frames_;
  const auto key = std::make_pair(connection, stream);
  auto it = open_.find(key);
  if (it != open_.end() && files_[it->second.index].size == *size) {
    ++files_[it->second.index].frames;
    if (it->second.out.is_open()) {
      it->second.out << FlvTag(kFlvVideoTag, timestamp, body);
      it->second.out.flush();  // whole tags on disk, for readers while we run
    }
    return std::nullopt;
  }
  if (it != open_.end()) open_.erase(it);
  VideoFile file{{}, *size, connection, stream, 1};
  const std::string name = "video-" + std::to_string(size->width) + "x" + std::to_string(size->height) +
                           "-" + std::to_string(files_.size() + 1) + ".flv";
  Open opened{files_.size(), {}};
  if (!folder_.empty()) {
    file.path = folder_ / name;
    opened.out.open(file.path, std::ios::binary | std::ios::trunc);
    opened.out << FlvFileHeader() << FlvTag(kFlvVideoTag, timestamp, body);
    opened.out.flush();
  }
  const bool written = folder_.empty() || static_cast<bool>(opened.out);
  files_.push_back(file);
  open_.emplace(key, std::move(opened));
  return (written ? "video file " : "video file NOT WRITTEN ") + name + " stream " + std::to_string(stream);
}

void VideoRecorder::End(int connection, std::optional<uint32_t> stream) {
  std::lock_guard lock(mutex_);
  std::erase_if(open_, [&](const auto& entry) {
    return entry.first.first == connection && (!stream || entry.first.second == *stream);
  });
}

void VideoRecorder::EndAll() {
  std::lock_guard lock(mutex_);
  open_.clear();
}

std::vector<VideoFile> VideoRecorder::Files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

size_t VideoRecorder::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

}  // namespace qln::mediaserver
