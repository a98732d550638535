#pragma once
// Per-class loggers. Every logger writes through one shared sink, so a logger obtained before
// the launch's log file exists still reaches that file once it is attached.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace qln {

using Logger = std::shared_ptr<spdlog::logger>;

class QlnLogger {
 public:
  static constexpr std::string_view LogNameDefault = "Default";
  static constexpr std::string_view LogNameSetupWizard = "SetupWizard";
  static constexpr std::string_view LogFolderName = "QLN";

  // The logger named after the class, at DEBUG.
  static Logger GetLogger(std::string_view className);

  // The failure's message ("null" without one; cut as ForLog does, since it may quote a
  // server), a line feed, then one line per frame of the stack where it is called (the catch
  // site). Logged on this thread, the frames keep their lines; the message is escaped.
  static std::string GetStrStackTrace(const std::exception& failure);
  static std::string GetStrStackTrace(std::exception_ptr failure);

  // Attaches the launch's rolling file "<log folder>/<logName>.log" to every logger and returns
  // its full name; a file of an earlier call is detached first. Prints the name to stdout.
  // Fails when no log folder can be had or the file cannot be opened.
  static std::string initMainAppender(std::string_view logName);
  // The same under another temporary folder and with another roll limit (tests).
  static std::string initMainAppender(std::string_view logName,
                                      const std::filesystem::path& tempFolder,
                                      uint64_t maxFileSize);
  static std::string initDefaultAppender();
  static std::string initSetupWizardAppender();
  // Detaches the log file (tests, and a failed set-up).
  static void ResetMainAppender();

  // Writes out what the loggers hold; run before the process ends.
  static void Flush();
  // Adds a sink beside the console and the file, for every logger; any thread (tests).
  static void AddSink(std::shared_ptr<spdlog::sinks::sink> sink);
  static void RemoveSink(const std::shared_ptr<spdlog::sinks::sink>& sink);

  // The log name reduced to characters that cannot leave the log folder: letters, digits,
  // ".", "-" and "_"; anything else becomes "_". At most 200 characters.
  static std::string SafeLogName(std::string_view logName);
  // Creates the folder when missing; on a shared temporary folder it must end up a real folder
  // of this user that nobody else can enter (mode 0700). Fails otherwise.
  static void EnsurePrivateFolder(const std::filesystem::path& folder);
  // The folder of the log files, made private: "QLN" under the temporary folder when it is
  // ours; when another user owns it or it is a link (one other local user is enough for
  // that), "QLN-<user id>" beside it, with a warning on the console. Fails when neither can be
  // had.
  static std::filesystem::path LogFolder(const std::filesystem::path& tempFolder);
};

}  // namespace qln
