#include "logger/QlnLogger.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "logger/LogFormat.h"
#include "logger/LogText.h"
#include "logger/RollingFileSink.h"

namespace qln {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxLogNameLength = 200;
constexpr int kMaxFrames = 64;

// The sink every class logger writes through; the log file is added to it at set-up. The
// console takes warnings and errors only.
std::shared_ptr<spdlog::sinks::dist_sink_mt> SharedSink() {
  static const auto sink = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    console->set_formatter(std::make_unique<QlnLogFormatter>());
    console->set_level(spdlog::level::warn);
    dist->add_sink(console);
    return dist;
  }();
  return sink;
}

std::mutex& FileMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<RollingFileSink>& FileSink() {
  static std::shared_ptr<RollingFileSink> sink;
  return sink;
}

// "function+offset" of a backtrace line, demangled when possible.
std::string FrameText(const char* symbol) {
  std::string text = symbol;
  const size_t open = text.find('(');
  const size_t plus = text.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && demangled) {
    text = text.substr(0, open + 1) + demangled + text.substr(plus);
  }
  std::free(demangled);
  return text;
}

std::string StackText(int skip) {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  if (!symbols) return text;
  for (int i = skip; i < count; ++i) text += "\tat " + FrameText(symbols[i]) + "\n";
  std::free(symbols);
  return text;
}

// The message, then a line feed and the frames, which alone may break the log line they go in.
std::string WithFrames(std::string message, const std::string& frames) {
  KeepLineBreaksOf(frames.empty() ? std::string() : "\n" + frames);
  return message + "\n" + frames;
}

}  // namespace

Logger QlnLogger::GetLogger(std::string_view className) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const std::string name(className);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, SharedSink());
  logger->set_level(spdlog::level::debug);
  spdlog::register_logger(logger);
  return logger;
}

std::string QlnLogger::GetStrStackTrace(const std::exception& failure) {
  // The message may quote what a server or a proxy sent: cut here, escaped in its log line.
  const char* what = failure.what();
  return WithFrames((what && *what) ? ForLog(what) : "null", StackText(2));
}

std::string QlnLogger::GetStrStackTrace(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return GetStrStackTrace(e);
  } catch (...) {
  }
  return WithFrames("null", StackText(2));
}

std::string QlnLogger::SafeLogName(std::string_view logName) {
  std::string safe;
  for (char c : logName.substr(0, kMaxLogNameLength)) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    safe.push_back(allowed ? c : '_');
  }
  return safe.empty() ? std::string(LogNameDefault) : safe;
}

void QlnLogger::EnsurePrivateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
  }
  // O_NOFOLLOW: another user may have planted a link to a folder of theirs under this name.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(),
                            folder.string() + " is not a folder (or is a link)");
  }
  struct stat st {};
  const bool statOk = ::fstat(fd, &st) == 0;
  const bool ours = statOk && st.st_uid == ::geteuid();
  const bool privateNow = ours && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  ::close(fd);
  if (!ours) throw std::runtime_error(folder.string() + " belongs to another user");
  if (!privateNow) throw std::runtime_error("cannot make " + folder.string() + " private");
}

fs::path QlnLogger::LogFolder(const fs::path& tempFolder) {
  const fs::path shared = tempFolder / LogFolderName;
  try {
    EnsurePrivateFolder(shared);
    return shared;
  } catch (const std::exception& e) {
    const fs::path own =
        tempFolder / (std::string(LogFolderName) + "-" + std::to_string(::geteuid()));
    // No file to log to yet: this reaches the console.
    GetLogger("QlnLogger")->warn("{}; the log goes to {}", e.what(), own.string());
    EnsurePrivateFolder(own);
    return own;
  }
}

std::string QlnLogger::initMainAppender(std::string_view logName) {
  return initMainAppender(logName, fs::temp_directory_path(), RollingFileSink::kDefaultMaxFileSize);
}

std::string QlnLogger::initMainAppender(std::string_view logName, const fs::path& tempFolder,
                                        uint64_t maxFileSize) {
  ResetMainAppender();
  const fs::path folder = LogFolder(tempFolder);
  const std::string fileName = (folder / (SafeLogName(logName) + ".log")).string();
  std::printf("QlnLogger fileName %s\n", fileName.c_str());
  std::fflush(stdout);
  auto sink = std::make_shared<RollingFileSink>(fileName, maxFileSize);
  sink->set_level(spdlog::level::trace);
  std::lock_guard lock(FileMutex());
  FileSink() = sink;
  SharedSink()->add_sink(sink);
  return fileName;
}

std::string QlnLogger::initDefaultAppender() { return initMainAppender(LogNameDefault); }

std::string QlnLogger::initSetupWizardAppender() { return initMainAppender(LogNameSetupWizard); }

void QlnLogger::ResetMainAppender() {
  std::lock_guard lock(FileMutex());
  if (!FileSink()) return;
  SharedSink()->flush();
  SharedSink()->remove_sink(FileSink());
  FileSink().reset();
}

void QlnLogger::Flush() { SharedSink()->flush(); }

void QlnLogger::AddSink(std::shared_ptr<spdlog::sinks::sink> sink) {
  SharedSink()->add_sink(std::move(sink));
}

void QlnLogger::RemoveSink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  SharedSink()->remove_sink(sink);
}

}  // namespace qln
