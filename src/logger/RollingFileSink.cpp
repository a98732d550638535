#include "logger/RollingFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "logger/LogFormat.h"

namespace qln {
namespace fs = std::filesystem;

RollingFileSink::RollingFileSink(fs::path file, uint64_t maxFileSize)
    : file_(std::move(file)), maxFileSize_(maxFileSize) {
  set_formatter(std::make_unique<QlnLogFormatter>());
  Open(false);
}

RollingFileSink::~RollingFileSink() {
  if (out_) std::fclose(out_);
}

fs::path RollingFileSink::RolledFile(int index) const {
  return fs::path(file_.string() + "." + std::to_string(index) + ".log");
}

void RollingFileSink::Open(bool truncate) {
  // O_NOFOLLOW: a link planted under the log's name must not redirect our writes.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  const int fd = ::open(file_.c_str(), flags, 0600);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open log file " + file_.string());
  }
  struct stat st {};
  size_ = (::fstat(fd, &st) == 0) ? static_cast<uint64_t>(st.st_size) : 0;
  out_ = ::fdopen(fd, "a");
  if (!out_) {
    ::close(fd);
    throw std::system_error(errno, std::generic_category(), "cannot open log file " + file_.string());
  }
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!out_) return;
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  size_ += std::fwrite(line.data(), 1, line.size(), out_);
  // Every line reaches the file at once: the last lines before a crash are the useful ones.
  std::fflush(out_);
  if (size_ > maxFileSize_) Roll();
}

void RollingFileSink::flush_() {
  if (out_) std::fflush(out_);
}

void RollingFileSink::Roll() {
  std::fclose(out_);
  out_ = nullptr;
  std::error_code ignored;
  fs::remove(RolledFile(kMaxIndex), ignored);
  for (int i = kMaxIndex - 1; i >= 1; --i) {
    if (fs::exists(RolledFile(i), ignored)) fs::rename(RolledFile(i), RolledFile(i + 1), ignored);
  }
  fs::rename(file_, RolledFile(1), ignored);
  try {
    Open(true);
  } catch (const std::exception&) {
    // Nothing to log to: the lines are dropped until a later set-up opens a file again.
    out_ = nullptr;
  }
}

}  // namespace qln
