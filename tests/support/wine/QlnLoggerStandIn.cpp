// The cross build's stand-in for the program's logger: the platform layer logs through
// QlnLogger, whose file set-up is POSIX code; under wine its loggers write to the console, which
// ctest shows for a failing test.
#include <spdlog/sinks/stdout_sinks.h>

#include "logger/QlnLogger.h"

namespace qln {

Logger QlnLogger::GetLogger(std::string_view className) {
  const std::string name(className);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = spdlog::stderr_logger_mt(name);
  logger->set_level(spdlog::level::debug);
  return logger;
}

std::string QlnLogger::GetStrStackTrace(const std::exception& failure) {
  return std::string(failure.what()) + "\n";
}

std::string QlnLogger::GetStrStackTrace(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return GetStrStackTrace(e);
  } catch (...) {
  }
  return "null\n";
}

void QlnLogger::Flush() { spdlog::apply_all([](const Logger& logger) { logger->flush(); }); }

}  // namespace qln
