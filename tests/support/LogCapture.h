#pragma once
// Captures what one class logger writes while the capture exists, as "level message" lines;
// safe to read while other threads log.
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "logger/QlnLogger.h"

namespace qln::test {

class LogCapture {
 public:
  explicit LogCapture(const std::string& className)
      : logger_(QlnLogger::GetLogger(className)), sink_(std::make_shared<Sink>()) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const { return sink_->Text(); }
  void Clear() { sink_->Clear(); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string Text() {
      std::lock_guard lock(mutex_);
      return text_;
    }
    void Clear() {
      std::lock_guard lock(mutex_);
      text_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      spdlog::memory_buf_t line;
      formatter_->format(message, line);
      text_.append(line.data(), line.size());
    }
    void flush_() override {}

   private:
    std::string text_;
  };

  Logger logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace qln::test
