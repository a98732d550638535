#include "logger/RollingFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "logger/LogFormat.h"

namespace qln {
namespace fs = std::filesystem;

RollingFileSink::RollingFileSink(fs::path file, uint64_t maxFileSize)
    : file_(std::move(file)), maxFileSize_(maxFileSize), rollAt_(maxFileSize) {
  set_formatter(std::make_unique<QlnLogFormatter>());
  out_ = Open(false, size_);
}

RollingFileSink::~RollingFileSink() {
  if (out_) std::fclose(out_);
}

fs::path RollingFileSink::RolledFile(int index) const {
  return fs::path(file_.string() + "." + std::to_string(index) + ".log");
}

std::FILE* RollingFileSink::Open(bool truncate, uint64_t& size) const {
  // O_NOFOLLOW: a link planted under the log's name must not redirect our writes.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  const int fd = ::open(file_.c_str(), flags, 0600);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open log file " + file_.string());
  }
  struct stat st {};
  size = (::fstat(fd, &st) == 0) ? static_cast<uint64_t>(st.st_size) : 0;
  std::FILE* out = ::fdopen(fd, "a");
  if (!out) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(),
                            "cannot open log file " + file_.string());
  }
  return out;
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!out_) return;
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  size_ += std::fwrite(line.data(), 1, line.size(), out_);
  // Every line reaches the file at once: the last lines before a crash are the useful ones.
  std::fflush(out_);
  if (size_ > rollAt_) Roll();
}

void RollingFileSink::flush_() {
  if (out_) std::fflush(out_);
}

void RollingFileSink::Roll() {
  // The current file stays open until the next one is: whatever fails, no line is lost.
  std::error_code ignored;
  fs::remove(RolledFile(kMaxIndex), ignored);
  for (int i = kMaxIndex - 1; i >= 1; --i) {
    if (fs::exists(RolledFile(i), ignored)) fs::rename(RolledFile(i), RolledFile(i + 1), ignored);
  }
  std::error_code renamed;
  fs::rename(file_, RolledFile(1), renamed);
  std::FILE* next = nullptr;
  uint64_t nextSize = 0;
  std::string failure = renamed ? "cannot rename " + file_.string() + ": " + renamed.message() : "";
  if (failure.empty()) {
    try {
      next = Open(true, nextSize);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!next) {
    // The sink's own lock is held here: no logger may be called.
    std::fprintf(stderr, "Log roll failed (%s); the log goes on in the current file\n",
                 failure.c_str());
    rollAt_ = size_ + maxFileSize_;
    return;
  }
  std::fclose(out_);
  out_ = next;
  size_ = nextSize;
  rollAt_ = maxFileSize_;
}

}  // namespace qln
