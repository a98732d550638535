#pragma once
// The program's entry: the command line (main) and the embedding operations that a page script
// calls. Both roads end in the same local start: logging, the text catalogue, the orchestrator.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "settings/Options.h"

namespace qln {

class QlnLibrary {
 public:
  // The command-line start; returns after the local start (or after a failure box, which in
  // the program ends the process). args excludes the program's own name.
  static void main(const std::vector<std::string>& args);

  // The embedding start from the nine fields of a start-up link; false when refused or failed.
  static bool AppletStart(const std::string& domaine, const std::string& language,
                          const std::string& port, const std::string& protocol,
                          const std::string& roomPath, const std::string& streamName,
                          const std::string& userID, const std::string& hideRdc,
                          const std::string& version);
  // The embedding start from a start-up link text.
  static bool AppletStartV2(const std::string& link);
  // Starts the local start on a new thread; false when a start has already completed.
  static bool Start();
  // Stops the session (staying connected) on a new thread and forgets it.
  static void Stop();
  // The macOS start, once the open-link event has brought the link (empty when none came): on
  // a new thread named threadName, the command line's parse and start, or the
  // missing-parameters box.
  static void StartFromLink(const char* threadName, std::string link);

  static bool IsDetectionMode();
  // Sets up the log file, once per process; without one the log goes to the console (one
  // warning says so). Never fails.
  static void initLogger();
  static void logError(const std::string& text);
  // The same; kept apart for calls that come from a page script, which on some hosts runs with
  // fewer rights than the program.
  static void logErrorWithPriviliged(const std::string& text);

  // The record of the current launch, or none.
  static std::shared_ptr<Options> QlnOpt();
  static void SetQlnOpt(std::shared_ptr<Options> options);
  static bool IsRunning();

  // Waits for the threads that Start and Stop have started (tests).
  static void JoinWorkers();
  // The threads of Start and Stop not yet joined (tests).
  static size_t WorkerCount();
  // Forgets the log set-up, the record, the running flag and the embedding flag (tests).
  static void ResetForTests();

 private:
  static void startFromLink(const std::string& link);
  static void localStart();
  static void localStop();
};

}  // namespace qln
