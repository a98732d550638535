#include "logger/QlnLogger.h"

#include <mutex>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace qln {
namespace {

// The sink every class logger writes through; the log file is added to it at set-up.
std::shared_ptr<spdlog::sinks::dist_sink_mt> SharedSink() {
  static const auto sink = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    console->set_level(spdlog::level::warn);
    dist->add_sink(console);
    return dist;
  }();
  return sink;
}

}  // namespace

Logger QlnLogger::GetLogger(std::string_view className) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const std::string name(className);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, SharedSink());
  logger->set_level(spdlog::level::debug);
  logger->set_pattern("%Y-%m-%d %H:%M:%S,%e [%t] %-5l %n - %v");
  spdlog::register_logger(logger);
  return logger;
}

std::string QlnLogger::GetStrStackTrace(const std::exception& failure) {
  const char* what = failure.what();
  std::string text = (what && *what) ? what : "null";
  text += "\n";
  return text;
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

}  // namespace qln
