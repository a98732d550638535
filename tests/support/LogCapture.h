#pragma once
// Captures what one class logger writes while the capture lives, as "level message" lines
// ("error Data is empty"). Read it while no other thread logs through that logger.
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>

#include "logger/QlnLogger.h"

namespace qln::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view className)
      : logger_(QlnLogger::GetLogger(className)),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const { return out_.str(); }
  void Clear() { out_.str(""); }
  // How many times text occurs in what was captured.
  size_t Count(std::string_view text) const {
    const std::string all = Text();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

 private:
  Logger logger_;
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace qln::test
