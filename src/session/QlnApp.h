#pragma once
// The orchestrator of a sharing session: it owns the connection and, while sharing, the toolbar,
// capture and the two remote managers; it alone decides when a sharing stops, whether the
// process stays connected, which warning is shown and when the process ends.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "logger/QlnLogger.h"
#include "session/ISessionParts.h"
#include "tools/TimerService.h"
#include "ui/GuiThread.h"

namespace qln {

class QlnApp final : public INetConnectionListener,
                     public IMainWindowListener,
                     public ICaptureScreenListener,
                     public ICaptureMouseListener,
                     public std::enable_shared_from_this<QlnApp> {
 public:
  static constexpr std::chrono::milliseconds kWaitConnectSuccess{60000};
  static constexpr std::chrono::milliseconds kWaitQlnAppConnected{10000};  // connection test
  // From the acceptance to "NetStream.Publish.Start": a server that leaves "createStream" or the
  // publish unanswered would otherwise leave the toolbar connecting for ever.
  static constexpr std::chrono::milliseconds kWaitPublishStart{60000};
  static constexpr std::chrono::milliseconds kWaitStopEventAnswer{3000};
  static constexpr std::chrono::milliseconds kCloseAfterQlnAppConnected{1000};
  static constexpr std::chrono::milliseconds kExitDelay{3000};
  static constexpr std::chrono::milliseconds kExitDelayDetection{1000};
  // A server older than this cannot take a sharing back up: a stop then closes.
  static constexpr const char* kStayOpenServerVersion = "7.0.0.0";
  // Title of the conferencing window brought to the front after a sharing (Windows).
  static constexpr const char* kConferencingWindowTitle = "[CORVEL]";

  struct Services {
    std::shared_ptr<ISessionParts> parts;
    std::shared_ptr<ISessionPlatform> platform;
    std::shared_ptr<ITimerService> timers;
  };
  // Creates on services and starts the single orchestrator unless one exists; false when one
  // exists.
  static bool StartApp(Services services, std::shared_ptr<Options> options);
  static std::shared_ptr<QlnApp> GetApp();
  // Forgets the instance, so that a later StartApp creates a new one.
  static void ClearApp();

  // An orchestrator that has not started; StartQln starts it.
  static std::shared_ptr<QlnApp> Create(Services services);
  ~QlnApp() override;

  // ICaptureScreenListener, INetConnectionListener, IMainWindowListener, ICaptureMouseListener,
  // merged in one slot order.
  void CurrentScreenResChange(int width, int height) override;
  void HidePointerCursor() override;
  int64_t LengthPendingVideoMsg() override;
  void OnAddUsers(const std::vector<UserRd>& users) override;
  void OnCancelRd() override;
  void OnCaptureEvent(const CaptureEvent& event) override;
  void OnChangeScreenSize() override;
  void OnChangeSettings(eSharingQuality quality, int screenIndex) override;
  void OnCloseApp() override;
  void OnConnect() override;
  void OnDisconnect(int errorCode) override;
  void OnEscapePress(const NativeEscapePressEvent& event) override;
  void OnLastVideoSend(int64_t timestamp) override;
  void OnMouseMoved(const NativeMouseMoveEvent& event) override;
  void OnMousePressed(const NativeMousePressEvent& event) override;
  void OnMouseWheelMoved(const NativeMouseWheelEvents& event) override;
  void OnPauseSharing(bool pause) override;
  void OnPublishStart() override;
  void OnPublishStop() override;
  void OnRdcEvent(std::shared_ptr<const RdcEvent> event) override;
  void OnRdcRequest(int userId) override;
  void OnRdpEvent(std::shared_ptr<const RdpEvent> event) override;
  void OnRdpRequest(int userId) override;
  void OnRemoveUser(int userId) override;
  void OnRequestAuthorization() override;
  void OnStartApp() override;
  void OnStopEventCallBack() override;
  void OnStopSharing(bool stayOpenRequested) override;
  void OnQlnAppConnected() override;
  void ShowPointerCursor() override;
  // Starts the toolbar's slide-in.
  void ShowUI();
  // The start: logs the settings, platform set-up, builds and starts the connection, arms the
  // acceptance time-out. A failure to build the connection leaves here.
  void StartQln(std::shared_ptr<Options> options);

  // For tests: a stop has been asked and no restart has followed.
  bool StopPending() const { return stopping(); }

 private:
  // The session's life; every change goes through moveTo, which the table in CanMove guards.
  enum class Life : uint8_t {
    Running,      // started, or restarted after a stop that stayed connected: events flow
    Stopping,     // a stop was asked: the sharing's events are dropped while its parts go
    StayingOpen,  // stopped and still connected: the server may start the next sharing
    Closing,      // the process is on its way out: no second box, no second exit, no restart
  };
  static bool CanMove(Life from, Life to);
  // Moves to `to` when the table allows it from the present life; false when it does not.
  bool moveTo(Life to);
  Life life() const { return life_; }
  // Events of the sharing are dropped from the stop on, until a restart.
  bool stopping() const { return life_ != Life::Running; }
  static const char* Flag(bool value) { return value ? "true" : "false"; }

  explicit QlnApp(Services services);

  void closeApp();
  void setOSXDockIconImage(const std::string& path);
  void startApp();
  void stopTimerWaitConnect();
  void stopTimerWaitPublish();

  // False when the toolbar could not be built (it has stopped the sharing then).
  bool buildSharingParts();
  // Runs the "OnStartSharing" that came while the stop was dropping the parts.
  void runKeptRestart();
  void exitApp();
  void timeoutWaitConnectSuccess();
  void logSettings(const Options& options);
  bool isDetectionMode() const;
  bool sharingPartsExist() const;
  void armTimerWaitConnect(std::chrono::milliseconds delay);
  void armTimerOnClose(std::chrono::milliseconds delay, const char* logLine);
  // Puts a newly armed timer into its field and cancels the one it replaces.
  void replaceTimer(std::shared_ptr<ITimer>& slot, std::shared_ptr<ITimer> timer);
  // Runs a timer's task with failures logged, never thrown into the timer's thread.
  std::function<void()> timerTask(const char* logLine, void (QlnApp::*task)());

  // The parts a stop drops may still be in use on another thread: each user takes its own
  // reference under partsMutex_ (never held while calling out) and works on that.
  template <class T>
  std::shared_ptr<T> get(const std::shared_ptr<T>& field) const {
    std::lock_guard lock(partsMutex_);
    return field;
  }
  template <class T>
  std::shared_ptr<T> take(std::shared_ptr<T>& field) {
    std::lock_guard lock(partsMutex_);
    return std::exchange(field, nullptr);
  }

  const Services services_;
  const Logger log_;
  std::shared_ptr<Options> options_;  // written once by StartQln

  mutable std::mutex partsMutex_;
  std::shared_ptr<IMainWindow> window_;
  std::shared_ptr<INetConnection> connection_;
  std::shared_ptr<ICaptureManager> captureManager_;
  std::shared_ptr<IRdc> rdcManager_;
  std::shared_ptr<IRdp> rdpManager_;
  std::shared_ptr<ITimer> timerOnClose_;
  std::shared_ptr<ITimer> timerWaitConnectSuccess_;
  std::shared_ptr<ITimer> timerWaitPublishStart_;

  std::atomic<Life> life_{Life::Running};
  std::atomic<int32_t> exitErrorCode_{0};
  // A capture ran until the last stop: the close brings the conferencing window back.
  std::atomic<bool> wasSharing_{false};
  bool restartKept_ = false;  // under partsMutex_
  // Where a stop or close asked for on the GUI thread runs instead.
  gui::OffGuiWorker offGui_{"QlnStop"};
};

}  // namespace qln
