#pragma once
// Per-class loggers. Every logger writes through one shared sink, so a logger obtained before
// the launch's log file exists still reaches that file once it is attached.
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace qln {

using Logger = std::shared_ptr<spdlog::logger>;

class QlnLogger {
 public:
  // The logger named after the class, at DEBUG.
  static Logger GetLogger(std::string_view className);

  // The failure's message ("null" without one), a line feed, then its stack text.
  static std::string GetStrStackTrace(const std::exception& failure);
  static std::string GetStrStackTrace(std::exception_ptr failure);
};

}  // namespace qln
