#include "support/fakes/CapturedLog.h"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "logger/LogFormat.h"
#include "logger/LogText.h"
#include "logger/QlnLogger.h"

namespace qln::test {

class CapturedLog::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back(std::string(msg.logger_name.data(), msg.logger_name.size()) + " " +
                     std::string(LevelName(msg.level)) + " " +
                     LogMessageText(std::string_view(msg.payload.data(), msg.payload.size())));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;  // under the base's mutex_
};

CapturedLog::CapturedLog() : sink_(std::make_shared<Sink>()) {
  sink_->set_level(spdlog::level::trace);
  QlnLogger::AddSink(sink_);
}

CapturedLog::~CapturedLog() { QlnLogger::RemoveSink(sink_); }

std::vector<std::string> CapturedLog::Lines() const { return sink_->Lines(); }

void CapturedLog::Clear() { sink_->Clear(); }

std::vector<std::string> CapturedLog::LinesWith(const std::string& text) const {
  std::vector<std::string> found;
  for (const auto& line : Lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace qln::test
