#pragma once
// The macOS entry. There the program is started through its "quillon:" link and receives the
// link through the operating system's open-link event, which Qt delivers to the application
// object as a QFileOpenEvent, not on the command line. The entry waits for that event for a
// while on the event loop (never blocking it), then starts the session exactly as the command
// line does; without a usable link it shows the missing-parameters box.
#include <QObject>

#include <chrono>
#include <memory>
#include <string>

#include "logger/QlnLogger.h"
#include "tools/TimerService.h"

namespace qln {

class QlnAppMac final : public QObject {
 public:
  static constexpr std::chrono::milliseconds kWaitUri{10000};
  static constexpr const char* kApplicationName = "Quillon";

  // The process entry's macOS road, on the GUI thread once the application object exists:
  // creates the single entry (unless a session or an entry exists) and begins the wait.
  static void StartApp();

  // Registers for the open-link event on the application object; the wait has not begun.
  explicit QlnAppMac(std::shared_ptr<ITimerService> timers);
  ~QlnAppMac() override;
  QlnAppMac(const QlnAppMac&) = delete;
  QlnAppMac& operator=(const QlnAppMac&) = delete;

  // Begins the wait. A link that arrived before starts the session at once; otherwise its
  // arrival does, or the end of the wait without one fails.
  void WaitForUri();
  // The open-link event's link. Before the start it is the link to start with; afterwards it
  // only replaces the one kept, as nothing reads it again.
  void openURI(const std::string& link);

  const std::string& Uri() const { return uri_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Stage {
    Registered,  // listening for the event; the wait has not begun
    Waiting,     // the wait runs: the event or the wait's end starts
    Done,        // started or failed; later events change nothing
  };
  void onWaitExpired();
  // Hands the start to a worker thread.
  void start();

  const std::shared_ptr<ITimerService> timers_;
  const Logger log_;
  // Every member is read and written on the GUI thread only: the event filter, WaitForUri and
  // the wait's end (posted there) never run at the same time, so no lock is needed.
  Stage stage_ = Stage::Registered;
  std::string uri_;
  std::shared_ptr<ITimer> waitTimer_;
};

}  // namespace qln
