#pragma once
// The launch's log file. The active file is "name.log"; once it grows past the limit it becomes
// "name.log.1.log", the older ones move up by one ("name.log.2.log" .. "name.log.7.log") and the
// seventh is dropped. spdlog's own rotating sink names its files differently, hence this one.
// A roll that fails (a name taken, the folder changed under us) loses nothing: the log goes on
// in the file it was writing, and the next roll is tried after another limit's worth.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace qln {

class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr uint64_t kDefaultMaxFileSize = 5 * 1024 * 1024;  // "5MB"
  static constexpr int kMaxIndex = 7;

  // Opens (appends to) the file; fails when it cannot be opened or is a symbolic link.
  RollingFileSink(std::filesystem::path file, uint64_t maxFileSize = kDefaultMaxFileSize);
  ~RollingFileSink() override;

  const std::filesystem::path& File() const { return file_; }
  // The name of the i-th rolled file: the active file's full name, ".", i and ".log".
  std::filesystem::path RolledFile(int index) const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  // The active file's name opened for appending (or emptied), and its size.
  std::FILE* Open(bool truncate, uint64_t& size) const;
  void Roll();

  std::filesystem::path file_;
  uint64_t maxFileSize_;
  std::FILE* out_ = nullptr;
  uint64_t size_ = 0;
  uint64_t rollAt_ = 0;  // the size past which the next roll is tried
};

}  // namespace qln
