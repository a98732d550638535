#include "launch/QlnLibrary.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "launch/ProgramServices.h"
#include "launch/QlnAppMac.h"
#include "logger/LogText.h"
#include "logger/QlnLogger.h"
#include "logger/ThreadName.h"
#include "session/QlnApp.h"
#include "settings/ArgumentsParser.h"
#include "tools/ProcessFlags.h"
#include "tools/ThreadTools.h"
#include "ui/Texts.h"

namespace qln {
namespace {

// The page-script download expired; the command line then shows its own box.
constexpr const char* kDownloadExpired = "error&-10";

// A thread of Start or Stop, and whether its work is done (then joining it returns at once).
struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct State {
  std::mutex mutex;  // guards the fields below; never held while calling out
  std::shared_ptr<Options> options;
  Logger logger;  // none until initLogger has run
  std::vector<Worker> workers;

  // A return from main (a test's end) waits for a start or stop still running, which uses what
  // the process's end destroys.
  ~State() {
    for (auto& worker : workers) JoinOrJoinLaterIfSelf(worker.thread);
  }
};

State& state() {
  static State s;
  return s;
}

std::atomic<bool> isRunning{false};

// This class's logger, usable before any log file exists (it then reaches the console).
Logger errorLogger() {
  static const Logger logger = QlnLogger::GetLogger("QlnLibrary");
  return logger;
}

void StartWorker(const char* name, std::function<void()> body) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(state().mutex);
    // The workers of earlier starts and stops that are done go now: a page that starts and
    // stops the sharing many times must not collect threads.
    auto& workers = state().workers;
    for (auto it = workers.begin(); it != workers.end();) {
      if (*it->done) {
        finished.push_back(std::move(it->thread));
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back({std::thread([name, body = std::move(body), done] {
                         SetCurrentThreadName(name);
                         try {
                           body();
                         } catch (const std::exception& e) {
                           errorLogger()->error(QlnLogger::GetStrStackTrace(e));
                         }
                         *done = true;
                       }),
                       done});
  }
  for (auto& thread : finished) thread.join();
}

// One line per field, as the page gave it: the fields come from the page, so each is escaped
// here and the line breaks between them are marked as ours for the log.
std::string InvalidParametersText(const std::string& domaine, const std::string& hideRdc,
                                  const std::string& language, const std::string& port,
                                  const std::string& protocol, const std::string& roomPath,
                                  const std::string& streamName, const std::string& userID,
                                  const std::string& version) {
  const auto field = [](const std::string& value) { return EscapeForLog(ForLog(value)); };
  std::string text = "Invalid parameters\nDomaine: '" + field(domaine) + "'\nHideRdc: '" +
                     field(hideRdc) + "'\nLanguage: '" + field(language) + "'\nPort: '" +
                     field(port) + "'\nProtocol: '" + field(protocol) + "'\nRoomPath: '" +
                     field(roomPath) + "'\nStreamName: '" + field(streamName) + "'\nUserID: '" +
                     field(userID) + "'\nVersion: '" + field(version) + "'\n";
  KeepLineBreaksOf(text);
  return text;
}

}  // namespace

void QlnLibrary::main(const std::vector<std::string>& args) {
  auto& boxes = ProgramServices().parts->MessageWindow();
  if (Options::IsMacOsx() && !ProcessFlags::IsPageEmbedded) {
    // On macOS the link comes through the open-link event, not the command line.
    QlnAppMac::StartApp();
    return;
  }
  try {
    if (args.empty()) throw std::runtime_error("args is empty");
    if (args[0].empty()) throw std::runtime_error("args 0 is empty");
    SetQlnOpt(ArgumentsParser::ParseArgs(args));
  } catch (const std::exception& e) {
    logError(QlnLogger::GetStrStackTrace(e));
    if (std::string(e.what()) == kDownloadExpired) {
      boxes.ShowDownloadExpired();
    } else {
      boxes.ShowMissingParams();
    }
    return;
  }
  localStart();
  if (!isRunning) {
    // Nothing else would ever end a command-line process whose session failed to start.
    errorLogger()->error("The session did not start; ending");
    ProgramServices().platform->ExitProcess(0);
  }
}

bool QlnLibrary::AppletStart(const std::string& domaine, const std::string& language,
                             const std::string& port, const std::string& protocol,
                             const std::string& roomPath, const std::string& streamName,
                             const std::string& userID, const std::string& hideRdc,
                             const std::string& version) {
  try {
    // Every field but the platform version is required.
    const bool refused = domaine.empty() || language.empty() || port.empty() ||
                         protocol.empty() || roomPath.empty() || streamName.empty() ||
                         userID.empty() || hideRdc.empty();
    if (refused) {
      logErrorWithPriviliged(InvalidParametersText(domaine, hideRdc, language, port, protocol,
                                                   roomPath, streamName, userID, version));
      return false;
    }
    auto options = std::make_shared<Options>();
    options->SetHideRdc(hideRdc == "1");
    options->SetDomaine(domaine);
    options->SetLanguage(language);
    options->SetPort(port);
    options->SetProtocol(protocol);
    options->SetRoomPath(roomPath);
    // Set before the version, so the embedded start keeps the page's stream name unchanged.
    options->SetStreamName(streamName);
    options->SetUserID(userID);
    options->SetVersion(version);
    SetQlnOpt(options);
    return Start();
  } catch (const std::exception& e) {
    errorLogger()->error(QlnLogger::GetStrStackTrace(e));
    return false;
  }
}

bool QlnLibrary::AppletStartV2(const std::string& link) {
  if (link.empty()) {
    logError("Data is empty");
    return false;
  }
  try {
    SetQlnOpt(ArgumentsParser::ParseArgs({link}));
    return Start();
  } catch (const std::exception& e) {
    logError(QlnLogger::GetStrStackTrace(e));
    return false;
  }
}

bool QlnLibrary::Start() {
  if (isRunning) return false;
  StartWorker("QlnStart", &QlnLibrary::localStart);
  return true;
}

void QlnLibrary::Stop() { StartWorker("QlnStop", &QlnLibrary::localStop); }

void QlnLibrary::StartFromLink(const char* threadName, std::string link) {
  StartWorker(threadName, [link = std::move(link)] { startFromLink(link); });
}

void QlnLibrary::startFromLink(const std::string& link) {
  auto& boxes = ProgramServices().parts->MessageWindow();
  try {
    if (link.empty()) throw std::runtime_error("uri is empty");
    SetQlnOpt(ArgumentsParser::ParseArgs({link}));
  } catch (const std::exception& e) {
    logError(QlnLogger::GetStrStackTrace(e));
    boxes.ShowMissingParams();
    return;
  }
  // The command line's start; it logs its own failures.
  localStart();
  if (!isRunning) {
    logError("The session did not start");
    boxes.ShowMissingParams();
  }
}

void QlnLibrary::localStart() {
  try {
    initLogger();
    auto options = QlnOpt();
    if (!options) {
      // A start before the fields came, or after a stop forgot them.
      errorLogger()->error("No launch settings: nothing to start");
      return;
    }
    Texts::initInstance(options->Language());
    QlnApp::StartApp(ProgramServices(), options);
    isRunning = true;
  } catch (const std::exception& e) {
    errorLogger()->error(QlnLogger::GetStrStackTrace(e));
  }
}

void QlnLibrary::localStop() {
  try {
    if (isRunning) {
      if (auto app = QlnApp::GetApp()) app->OnStopSharing(true);
    }
    QlnApp::ClearApp();
    SetQlnOpt(nullptr);
  } catch (const std::exception& e) {
    errorLogger()->error(QlnLogger::GetStrStackTrace(e));
  }
  isRunning = false;
}

bool QlnLibrary::IsDetectionMode() {
  auto options = QlnOpt();
  return options && options->IsDetectionMode();
}

void QlnLibrary::initLogger() {
  {
    std::lock_guard lock(state().mutex);
    if (state().logger) return;
  }
  auto options = QlnOpt();
  std::string name(QlnLogger::LogNameDefault);
  if (IsDetectionMode()) {
    name = QlnLogger::LogNameSetupWizard;
  } else if (options && !options->StreamName().empty()) {
    name = options->StreamName();
  }
  try {
    QlnLogger::initMainAppender(name);
  } catch (const std::exception& e) {
    // The log must not decide whether the sharing works: on with the console alone.
    errorLogger()->warn("No log file can be opened ({}); logging to the console only",
                        e.what());
  }
  std::lock_guard lock(state().mutex);
  state().logger = QlnLogger::GetLogger("QlnLibrary");
}

void QlnLibrary::logError(const std::string& text) {
  try {
    initLogger();
  } catch (const std::exception& e) {
    errorLogger()->error(QlnLogger::GetStrStackTrace(e));
  }
  errorLogger()->error(text);
}

void QlnLibrary::logErrorWithPriviliged(const std::string& text) { logError(text); }

std::shared_ptr<Options> QlnLibrary::QlnOpt() {
  std::lock_guard lock(state().mutex);
  return state().options;
}

void QlnLibrary::SetQlnOpt(std::shared_ptr<Options> options) {
  std::lock_guard lock(state().mutex);
  state().options = std::move(options);
}

bool QlnLibrary::IsRunning() { return isRunning; }

size_t QlnLibrary::WorkerCount() {
  std::lock_guard lock(state().mutex);
  return state().workers.size();
}

void QlnLibrary::JoinWorkers() {
  while (true) {
    std::vector<Worker> workers;
    {
      std::lock_guard lock(state().mutex);
      workers.swap(state().workers);
    }
    if (workers.empty()) return;
    for (auto& worker : workers) worker.thread.join();
  }
}

void QlnLibrary::ResetForTests() {
  JoinWorkers();
  QlnLogger::ResetMainAppender();
  std::lock_guard lock(state().mutex);
  state().logger.reset();
  state().options.reset();
  isRunning = false;
  ProcessFlags::IsPageEmbedded = false;
}

}  // namespace qln
