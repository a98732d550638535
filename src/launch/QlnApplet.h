#pragma once
// The bridge to the activity's web page when the program runs embedded in it. The page's host
// creates it and calls init; the page's script then either starts the program itself (Start,
// StartV2) or, in the "publication" mode, is asked by the bridge for the launch fields until it
// has them, and afterwards whether the sharing is to stop.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "launch/PageScript.h"
#include "logger/QlnLogger.h"
#include "tools/TimerService.h"

namespace qln {

class QlnApplet final : public std::enable_shared_from_this<QlnApplet> {
 public:
  static constexpr const char* kPublicationMode = "publication";
  static constexpr std::chrono::milliseconds kPublishPollPeriod{250};
  static constexpr std::chrono::milliseconds kPublishTimeout{20000};
  static constexpr std::chrono::milliseconds kStopPollPeriod{3000};
  // The launch is nine fields; an answer far longer than that is not a launch.
  static constexpr size_t kMaxPublishElements = 100;

  // Where the bridge's starts and stop go: the process entry's embedding operations.
  class IEntry {
   public:
    virtual ~IEntry() = default;
    virtual bool AppletStart(const std::string& domaine, const std::string& language,
                             const std::string& port, const std::string& protocol,
                             const std::string& roomPath, const std::string& streamName,
                             const std::string& userID, const std::string& hideRdc,
                             const std::string& version) = 0;
    virtual bool AppletStartV2(const std::string& link) = 0;
    virtual void Stop() = 0;
  };
  struct Services {
    std::shared_ptr<IEntry> entry;
    std::shared_ptr<ITimerService> timers;
    std::shared_ptr<IClock> clock;
  };
  // QlnLibrary's embedding operations, the program's timer service, the steady clock.
  static Services DefaultServices();

  // Marks the process as embedded in a web page, for good.
  static std::shared_ptr<QlnApplet> Create(std::shared_ptr<IPageHost> host,
                                           Services services = DefaultServices());
  // Cancels the polls.
  ~QlnApplet();
  QlnApplet(const QlnApplet&) = delete;
  QlnApplet& operator=(const QlnApplet&) = delete;

  // Called once by the host: obtains the page's window object, asks the page for its mode and,
  // in the "publication" mode, arms the publish poll.
  void init();

  // The page's own starts; at most one start of either kind ever passes. The seven-field form
  // shows the remote control ("0") and has no platform version.
  bool Start(const std::string& domaine, const std::string& language, const std::string& port,
             const std::string& protocol, const std::string& roomPath,
             const std::string& streamName, const std::string& userID);
  bool Start(const std::string& domaine, const std::string& language, const std::string& port,
             const std::string& protocol, const std::string& roomPath,
             const std::string& streamName, const std::string& userID,
             const std::string& hideRdc);
  bool Start(const std::string& domaine, const std::string& language, const std::string& port,
             const std::string& protocol, const std::string& roomPath,
             const std::string& streamName, const std::string& userID,
             const std::string& hideRdc, const std::string& version);
  bool StartV2(const std::string& link);
  void Stop();
  std::string GetVersion() const;

 private:
  QlnApplet(std::shared_ptr<IPageHost> host, Services services);

  void publishTask();
  // Starts from the page's publish answer; false (logged) when the answer is not a launch.
  bool startFromPublishAnswer(const ScriptValue& answer);
  void stopPublishTask();
  void stopCheckPublishTask();
  void stopCheckStopPublishTask();
  // Cancels the poll's timer, if any (a run in progress finishes), and forgets it.
  void stopPoll(std::shared_ptr<ITimer>& field, const char* logLine);
  // A task that runs fn on this bridge for as long as it exists.
  std::function<void()> task(void (QlnApplet::*fn)());
  std::shared_ptr<IPageWindow> window() const;

  const std::shared_ptr<IPageHost> host_;
  const Services services_;
  const Logger log_;

  mutable std::mutex mutex_;  // guards the fields below; never held while calling the page
  std::shared_ptr<IPageWindow> jso_;
  std::string currentMode_;
  std::shared_ptr<ITimer> timerPublish_;
  std::shared_ptr<ITimer> timerStopPublish_;
  std::chrono::steady_clock::time_point startPublisCallTime_;
  bool publishArmed_ = false;  // the publish poll is armed at most once

  // Set by the first start, from the page or from the publish poll; never cleared.
  std::atomic<bool> startAlreadyCalled_{false};
};

}  // namespace qln
