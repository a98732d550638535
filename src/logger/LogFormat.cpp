/*
 * Builds each log line in one pass: local time with milliseconds, thread, level, shortened logger
 * name, then the escaped message and a line break. The formatter holds no state of its own.
 */
#include "logger/LogFormat.h"

#include <ctime>
#include <vector>

#include "logger/LogText.h"
#include "logger/ThreadName.h"

namespace qln {

std::string_view LevelName(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    // Critical lands here too and reads as ERROR.
    default: return "ERROR";
  }
}

std::string AbbreviateLoggerName(std::string_view name, size_t targetLength) {
  if (name.size() < targetLength) return std::string(name);
  std::vector<size_t> dots;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.') dots.push_back(i);
  }
  if (dots.empty()) return std::string(name);
  // Each leading segment becomes its first letter while the name is still too long.
  long toTrim = static_cast<long>(name.size()) - static_cast<long>(targetLength);
  // With "qln.launch.Main" (15 characters) and a target of 13, toTrim is 2: "qln" becomes "q" and
  // saves both, so "launch" stays and the result is "q.launch.Main". The result can still exceed
  // the target when the last segment is long.
  std::string out;
  size_t segmentStart = 0;
  for (size_t dot : dots) {
    const size_t available = dot - segmentStart;
    size_t keep = available;
    // An empty segment, as before a leading dot, must keep 0: keeping 1 would copy the dot itself
    // and make the subtraction below wrap.
    if (toTrim > 0 && available > 1) keep = 1;
    toTrim -= static_cast<long>(available - keep);
    out.append(name.substr(segmentStart, keep));
    out.push_back('.');
    segmentStart = dot + 1;
  }
  out.append(name.substr(segmentStart));
  return out;
}

void QlnLogFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  using namespace std::chrono;
  const auto time = system_clock::to_time_t(msg.time);
  // The calendar time has whole seconds, so the milliseconds come from the same time point:
  // 1714567507123 gives 123, and 7 is printed as 007.
  const auto millis = duration_cast<milliseconds>(msg.time.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&time, &local);
  char stamp[32];
  const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // CurrentThreadName names the thread that runs this formatting, so it is the message's writer as
  // long as both happen on one thread.
  fmt::format_to(std::back_inserter(dest), "{},{:03} [{}] {:<5} {} - ",
                 std::string_view(stamp, length), millis, CurrentThreadName(),
                 LevelName(msg.level),
                 AbbreviateLoggerName(std::string_view(msg.logger_name.data(),
                                                       msg.logger_name.size())));
  // The one place every message passes: escaped here, no call site can forget an outside text.
  const std::string message =
      LogMessageText(std::string_view(msg.payload.data(), msg.payload.size()));
  dest.append(message.data(), message.data() + message.size());
  dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> QlnLogFormatter::clone() const {
  // A fresh object equals a copy here; a field added to the class would have to be carried over.
  return std::make_unique<QlnLogFormatter>();
}

}  // namespace qln
