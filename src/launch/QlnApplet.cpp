#include "launch/QlnApplet.h"

#include <array>
#include <stdexcept>

#include "launch/ProgramServices.h"
#include "launch/QlnLibrary.h"
#include "logger/LogText.h"
#include "settings/Version.h"
#include "tools/ProcessFlags.h"

namespace qln {
namespace {

constexpr const char* kPublishScript = "appSharing.appletPublish();";
constexpr const char* kStopPublishScript = "appSharing.appletStopPublish();";
constexpr size_t kLaunchFields = 9;
// Fewer fields than nine: the missing ones are empty, except that the remote control is shown.
constexpr size_t kHideRdcField = 7;
constexpr const char* kHideRdcDefault = "0";

class LibraryEntry final : public QlnApplet::IEntry {
 public:
  bool AppletStart(const std::string& domaine, const std::string& language,
                   const std::string& port, const std::string& protocol,
                   const std::string& roomPath, const std::string& streamName,
                   const std::string& userID, const std::string& hideRdc,
                   const std::string& version) override {
    return QlnLibrary::AppletStart(domaine, language, port, protocol, roomPath, streamName,
                                   userID, hideRdc, version);
  }
  bool AppletStartV2(const std::string& link) override { return QlnLibrary::AppletStartV2(link); }
  void Stop() override { QlnLibrary::Stop(); }
};

// The text of element i of a publish answer; a page that sends anything else has a fault that a
// start with a made-up text would only hide.
const std::string& ElementText(const ScriptValue::Array& elements, size_t i) {
  const std::string* text = elements[i].Text();
  if (!text) {
    throw std::runtime_error("element " + std::to_string(i) + " is " + elements[i].Kind() +
                             ", not a text");
  }
  return *text;
}

}  // namespace

QlnApplet::Services QlnApplet::DefaultServices() {
  return {std::make_shared<LibraryEntry>(), ProgramServices().timers,
          std::make_shared<SteadyClock>()};
}

std::shared_ptr<QlnApplet> QlnApplet::Create(std::shared_ptr<IPageHost> host,
                                             Services services) {
  return std::shared_ptr<QlnApplet>(new QlnApplet(std::move(host), std::move(services)));
}

QlnApplet::QlnApplet(std::shared_ptr<IPageHost> host, Services services)
    : host_(std::move(host)), services_(std::move(services)), log_(QlnLogger::GetLogger("QlnApplet")) {
  ProcessFlags::IsPageEmbedded = true;
}

QlnApplet::~QlnApplet() {
  for (auto* timer : {&timerPublish_, &timerStopPublish_}) {
    if (*timer) (*timer)->Cancel();
  }
}

std::function<void()> QlnApplet::task(void (QlnApplet::*fn)()) {
  return [weak = weak_from_this(), fn] {
    if (auto self = weak.lock()) ((*self).*fn)();
  };
}

std::shared_ptr<IPageWindow> QlnApplet::window() const {
  std::lock_guard lock(mutex_);
  return jso_;
}

// ---- init -----------------------------------------------------------------------------------

void QlnApplet::init() {
  std::shared_ptr<IPageWindow> jso;
  try {
    jso = host_->GetWindow();
  } catch (const std::exception& e) {
    log_->debug("GetWindow failed: {}", ForLog(e.what()));
  }
  if (!jso) {
    log_->error("************** Failed to get JSObject");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    jso_ = jso;
  }
  log_->debug("Success init JS Object");

  std::string mode;
  try {
    const ScriptValue answer = jso->Eval("appSharing.appletInit('" + Version::GetVersion() + "');");
    if (answer.IsNone()) {
      log_->error("************** Failed to call appSharing.appletInit is return null");
      return;
    }
    if (!answer.Text()) throw std::runtime_error(std::string("the mode is ") + answer.Kind());
    mode = *answer.Text();
  } catch (const std::exception& e) {
    log_->error("************** Failed to call appSharing.appletInit");
    log_->debug("appletInit: {}", ForLog(e.what()));
    return;
  }
  log_->debug("Try to Start in mode '{}'", ForLog(mode));

  std::lock_guard lock(mutex_);
  currentMode_ = mode;
  if (mode != kPublicationMode || publishArmed_) return;
  publishArmed_ = true;
  startPublisCallTime_ = services_.clock->Now();
  // Armed under the lock: a first run that already wants to stop the poll finds its timer.
  timerPublish_ = services_.timers->ScheduleRepeatingFrom(std::chrono::milliseconds(0),
                                                         kPublishPollPeriod,
                                                         task(&QlnApplet::publishTask));
}

// ---- the page's own starts ------------------------------------------------------------------

bool QlnApplet::Start(const std::string& domaine, const std::string& language,
                      const std::string& port, const std::string& protocol,
                      const std::string& roomPath, const std::string& streamName,
                      const std::string& userID) {
  return Start(domaine, language, port, protocol, roomPath, streamName, userID, kHideRdcDefault);
}

bool QlnApplet::Start(const std::string& domaine, const std::string& language,
                      const std::string& port, const std::string& protocol,
                      const std::string& roomPath, const std::string& streamName,
                      const std::string& userID, const std::string& hideRdc) {
  return Start(domaine, language, port, protocol, roomPath, streamName, userID, hideRdc, "");
}

bool QlnApplet::Start(const std::string& domaine, const std::string& language,
                      const std::string& port, const std::string& protocol,
                      const std::string& roomPath, const std::string& streamName,
                      const std::string& userID, const std::string& hideRdc,
                      const std::string& version) {
  try {
    if (startAlreadyCalled_.exchange(true)) {
      log_->debug("Start already called");
      return true;
    }
    stopCheckPublishTask();
    return services_.entry->AppletStart(domaine, language, port, protocol, roomPath, streamName,
                                        userID, hideRdc, version);
  } catch (const std::exception& e) {
    log_->error(QlnLogger::GetStrStackTrace(e));
    return false;
  }
}

bool QlnApplet::StartV2(const std::string& link) {
  try {
    if (startAlreadyCalled_.exchange(true)) {
      log_->debug("Start already called");
      return true;
    }
    stopCheckPublishTask();
    return services_.entry->AppletStartV2(link);
  } catch (const std::exception& e) {
    log_->error(QlnLogger::GetStrStackTrace(e));
    return false;
  }
}

void QlnApplet::Stop() {
  try {
    services_.entry->Stop();
  } catch (const std::exception& e) {
    log_->error(QlnLogger::GetStrStackTrace(e));
  }
}

std::string QlnApplet::GetVersion() const { return Version::GetVersion(); }

// ---- the publish poll -----------------------------------------------------------------------

void QlnApplet::publishTask() {
  if (startAlreadyCalled_) {
    log_->debug("Start already called");
    // A start taken before the poll was armed found no poll to stop: this run ends it.
    stopCheckPublishTask();
    return;
  }
  const auto jso = window();
  if (!jso) {
    log_->error("jso == null");
    stopCheckPublishTask();
    return;
  }
  try {
    const ScriptValue answer = jso->Eval(kPublishScript);
    if (answer.IsNone()) {
      // The page is not ready yet.
      std::chrono::steady_clock::time_point armed;
      {
        std::lock_guard lock(mutex_);
        armed = startPublisCallTime_;
      }
      if (services_.clock->Now() - armed >= kPublishTimeout) {
        log_->error("Timeout 20 secondes for starting applet");
        stopCheckPublishTask();
      }
      return;
    }
    log_->debug("success call appSharing.appletPublish();");
    // The gate is taken before the answer is checked: an answer the bridge cannot use still
    // consumes the single start.
    if (startAlreadyCalled_.exchange(true)) return;
    stopCheckPublishTask();
    if (!startFromPublishAnswer(answer)) return;
    std::lock_guard lock(mutex_);
    timerStopPublish_ = services_.timers->ScheduleRepeatingFrom(
        std::chrono::milliseconds(0), kStopPollPeriod, task(&QlnApplet::stopPublishTask));
  } catch (const std::exception& e) {
    log_->error("************** publishTask error {}", ForLog(e.what()));
    stopCheckPublishTask();
  }
}

bool QlnApplet::startFromPublishAnswer(const ScriptValue& answer) {
  const ScriptValue::Array* elements = answer.Elements();
  if (!elements) {
    log_->error("************** appletPublish return not a array");
    log_->debug("appletPublish answered {}", answer.Kind());
    return false;
  }
  if (elements->size() > kMaxPublishElements) {
    throw std::runtime_error("the answer holds " + std::to_string(elements->size()) +
                             " elements, not a launch");
  }
  if (elements->size() == 1) {
    const std::string& link = ElementText(*elements, 0);
    log_->debug("StartedV2 in publication Mode");
    services_.entry->AppletStartV2(link);
    return true;
  }
  std::array<std::string, kLaunchFields> fields;
  fields[kHideRdcField] = kHideRdcDefault;
  // Every field is checked before anything starts; elements past the ninth are never read.
  for (size_t i = 0; i < elements->size() && i < kLaunchFields; ++i) {
    fields[i] = ElementText(*elements, i);
  }
  log_->debug("Started in publication Mode");
  services_.entry->AppletStart(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                               fields[6], fields[7], fields[8]);
  return true;
}

// ---- the stop poll --------------------------------------------------------------------------

void QlnApplet::stopPublishTask() {
  const auto jso = window();
  if (!jso) return;
  ScriptValue answer;
  try {
    answer = jso->Eval(kStopPublishScript);
  } catch (const std::exception& e) {
    // A page busy or reloading now may answer at the next run; giving up here would leave the
    // page no way to stop the sharing through the poll.
    log_->error("************** stopPublishTask error {}", ForLog(e.what()));
    return;
  }
  try {
    if (answer.IsNone()) return;
    const bool* stop = answer.Boolean();
    if (!stop) {
      log_->error("************** stopPublishTask error the answer is {}, not a boolean",
                  answer.Kind());
      stopCheckStopPublishTask();
      return;
    }
    if (!*stop) return;
    log_->debug("Stopped in publication Mode");
    stopCheckStopPublishTask();
    services_.entry->Stop();
  } catch (const std::exception& e) {
    log_->error("************** stopPublishTask error {}", ForLog(e.what()));
    stopCheckStopPublishTask();
  }
}

// ---- stopping the polls ---------------------------------------------------------------------

void QlnApplet::stopCheckPublishTask() {
  stopPoll(timerPublish_, "Stop check publish Task");
}

void QlnApplet::stopCheckStopPublishTask() {
  stopPoll(timerStopPublish_, "Stop check stopPublish Task");
}

void QlnApplet::stopPoll(std::shared_ptr<ITimer>& field, const char* logLine) {
  std::shared_ptr<ITimer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::exchange(field, nullptr);
  }
  if (!timer) return;
  log_->debug(logLine);
  timer->Cancel();
}

}  // namespace qln
