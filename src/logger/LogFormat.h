#pragma once
// The line layout of every log line, console and file alike:
//   2024-05-01 13:45:07,123 [Timer-2] DEBUG QlnApp - timeoutWaitConnectSuccess
// that is "date time,millis [thread] LEVEL logger - message" with the level padded to five
// characters and the logger name shortened to 35 characters package by package. The message is
// escaped as LogMessageText says (LogText.h), so that every line stays one line of ours.
#include <cstddef>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>

namespace qln {

class QlnLogFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

// Upper-case level names of the log: TRACE, DEBUG, INFO, WARN, ERROR.
std::string_view LevelName(spdlog::level::level_enum level);

// A dotted name cut down to targetLength by reducing leading segments to their first letter,
// leftmost first; the last segment is always kept whole.
std::string AbbreviateLoggerName(std::string_view name, size_t targetLength = 35);

}  // namespace qln
