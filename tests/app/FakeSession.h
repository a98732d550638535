#pragma once
// Fakes of every part a session is built from. They all write into one call log, so tests can
// check the order in which the orchestrator drives them.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/ISessionParts.h"
#include "session/QlnApp.h"
#include "support/fakes/FakeCaptureGeometry.h"
#include "support/fakes/FakeTimerService.h"

namespace qln::test {

class CallLog {
 public:
  void Add(std::string call);
  std::vector<std::string> Calls() const;
  // Calls since the last Take, then forgets them.
  std::vector<std::string> Take();
  size_t Count(const std::string& call) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeConnection final : public INetConnection {
 public:
  explicit FakeConnection(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  std::atomic<bool> connected{true};
  std::string version = "7.0.0.0";
  std::atomic<int64_t> pending{5};
  // Runs inside Start: what the server answers before Start has returned.
  std::function<void()> onStart;

  void Start() override {
    log_->Add("conn.Start");
    if (onStart) onStart();
  }
  void CallQlnAppConnected() override { log_->Add("conn.CallQlnAppConnected"); }
  void ChangeScreenSize(int w, int h) override {
    log_->Add("conn.ChangeScreenSize " + std::to_string(w) + "x" + std::to_string(h));
  }
  void Close() override {
    log_->Add("conn.Close");
    connected = false;
  }
  bool IsConnected() const override { return connected; }
  int64_t LengthPendingVideoMsg() override { return pending; }
  void OnRdcRequest(int id) override { log_->Add("conn.OnRdcRequest " + std::to_string(id)); }
  void OnRdpRequest(int id) override { log_->Add("conn.OnRdpRequest " + std::to_string(id)); }
  void PauseStream(int64_t ts, bool anno) override {
    log_->Add("conn.PauseStream " + std::to_string(ts) + (anno ? " anno" : " plain"));
  }
  void RequestAuthorization() override { log_->Add("conn.RequestAuthorization"); }
  void SendMouseMovedEvent(const NativeMouseMoveEvent&) override { log_->Add("conn.MouseMoved"); }
  void SendMousePressedEvent(const NativeMousePressEvent&) override {
    log_->Add("conn.MousePressed");
  }
  void SendMouseWheelMovedEvent(const NativeMouseWheelEvents&) override {
    log_->Add("conn.MouseWheel");
  }
  void SendStartEvent(int w, int h) override {
    log_->Add("conn.SendStartEvent " + std::to_string(w) + "x" + std::to_string(h));
  }
  void SendStopEvent(bool noWait) override {
    log_->Add(std::string("conn.SendStopEvent ") + (noWait ? "noWait" : "wait"));
  }
  void SendVideoMsg(const CaptureEvent&) override { log_->Add("conn.SendVideoMsg"); }
  void StartPublish() override { log_->Add("conn.StartPublish"); }
  void UnPauseStream() override { log_->Add("conn.UnPauseStream"); }
  std::string ServerVersion() const override { return version; }

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeWindow final : public IMainWindow {
 public:
  explicit FakeWindow(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  std::atomic<bool> annoPause{false};
  void StartSlideIn() override { log_->Add("window.StartSlideIn"); }
  void CloseWindow() override { log_->Add("window.CloseWindow"); }
  void DisaledRd() override { log_->Add("window.DisaledRd"); }
  bool GetIsAnnoPause() const override { return annoPause; }
  void HideOnClick(const NativeMousePressEvent&) override { log_->Add("window.HideOnClick"); }
  void OnAddUsers(const std::vector<UserRd>&) override { log_->Add("window.OnAddUsers"); }
  void OnRemoveUser(int) override { log_->Add("window.OnRemoveUser"); }
  void Refresh() override { log_->Add("window.Refresh"); }
  void SetLabelSharing() override { log_->Add("window.SetLabelSharing"); }

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeCapture final : public ICaptureManager, public ICaptureNative {
 public:
  explicit FakeCapture(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  // Runs inside StopCapture: the moment a stop has begun and the other parts still exist.
  std::function<void()> onStop;
  void StartCapture() override { log_->Add("capture.StartCapture"); }
  void StopCapture() override {
    log_->Add("capture.StopCapture");
    if (onStop) onStop();
  }
  void Pause() override { log_->Add("capture.Pause"); }
  void UnPause() override { log_->Add("capture.UnPause"); }
  void OnChangeSettings(eSharingQuality q, int index) override {
    log_->Add("capture.OnChangeSettings " + getStrValue(q) + " " + std::to_string(index));
  }
  void NotifyCaptureScreen() override { log_->Add("capture.NotifyCaptureScreen"); }
  std::shared_ptr<ICaptureNative> GetCaptureNative() override {
    return std::shared_ptr<ICaptureNative>(self_.lock(), this);
  }
  void run() override {}
  void Stop() override {}
  void Join() override {}
  void registerNativeListener(bool force) override {
    log_->Add(std::string("capture.registerNativeListener ") + (force ? "force" : "noforce"));
  }
  std::weak_ptr<FakeCapture> self_;

 private:
  std::shared_ptr<CallLog> log_;
};

template <class Interface, class EventPtr>
class FakeManager : public Interface {
 public:
  FakeManager(std::shared_ptr<CallLog> log, std::string name)
      : log_(std::move(log)), name_(std::move(name)) {}
  void Start() override { log_->Add(name_ + ".Start"); }
  void AddEvent(EventPtr) override { log_->Add(name_ + ".AddEvent"); }
  bool IsPause() const override { return paused_; }
  void Pause() override {
    log_->Add(name_ + ".Pause");
    paused_ = true;
  }
  void UnPause() override {
    log_->Add(name_ + ".UnPause");
    paused_ = false;
  }
  void Stop() override {
    log_->Add(name_ + ".Stop");
    paused_ = true;
  }

 protected:
  std::shared_ptr<CallLog> log_;
  std::string name_;
  std::atomic<bool> paused_{true};
};

using FakeRdc = FakeManager<IRdc, std::shared_ptr<const RdcEvent>>;

class FakeRdp final : public FakeManager<IRdp, std::shared_ptr<const RdpEvent>> {
 public:
  using FakeManager::FakeManager;
  void HidePointer() override { log_->Add("rdp.HidePointer"); }
  void ShowPointer() override { log_->Add("rdp.ShowPointer"); }
};

class FakeMessages final : public IMessageWindow {
 public:
  explicit FakeMessages(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void ShowMissingParams() override { log_->Add("box.MissingParams"); }
  void ShowDownloadExpired() override { log_->Add("box.DownloadExpired"); }
  void ShowNoFmsConn() override { log_->Add("box.NoFmsConn"); }
  void ShowPublisherNotConnectInCorvel() override { log_->Add("box.PublisherNotConnected"); }
  void ShowSharingInProgress() override { log_->Add("box.SharingInProgress"); }

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeParts final : public ISessionParts, public ISessionPlatform {
 public:
  explicit FakeParts(std::shared_ptr<CallLog> log) : log_(log), messages_(log) {}

  std::shared_ptr<FakeConnection> connection;
  std::shared_ptr<FakeWindow> window;
  std::shared_ptr<FakeCapture> capture;
  std::shared_ptr<FakeRdc> rdc;
  std::shared_ptr<FakeRdp> rdp;
  std::atomic<int> exits{0};
  bool failConnection = false;
  std::function<void()> onConnectionStart;  // given to each connection made
  // Builds the toolbar instead of the fake one (a real one, or one that fails).
  std::function<std::shared_ptr<IMainWindow>(std::shared_ptr<IMainWindowListener>)> makeWindow;
  // The launch settings the last toolbar, capture and laser pointer were built for.
  std::shared_ptr<const Options> windowOptions;
  std::shared_ptr<const Options> captureOptions;
  std::shared_ptr<const Options> rdpOptions;
  // Two screens side by side: 0 at (0,0) 1920x1080, 1 at (1920,0) 1280x1024; screen 0 captured.
  std::shared_ptr<FakeCaptureGeometry> geometry = std::make_shared<FakeCaptureGeometry>();

  std::shared_ptr<INetConnection> CreateNetConnection(
      std::shared_ptr<const Options>, std::shared_ptr<INetConnectionListener>) override;
  std::shared_ptr<IMainWindow> CreateMainWindow(std::shared_ptr<const Options> options,
                                                std::shared_ptr<IMainWindowListener>) override;
  std::shared_ptr<ICaptureManager> CreateCaptureManager(
      std::shared_ptr<const Options>, std::shared_ptr<ICaptureScreenListener>,
      std::shared_ptr<ICaptureMouseListener>) override;
  std::shared_ptr<IRdc> CreateRdc() override;
  std::shared_ptr<IRdp> CreateRdp(std::shared_ptr<const Options>) override;
  IMessageWindow& MessageWindow() override { return messages_; }
  const ICaptureGeometry& CaptureGeometry() override { return *geometry; }

  void LocateNativeAccess() override { log_->Add("platform.LocateNativeAccess"); }
  void InitProxy() override { log_->Add("platform.InitProxy"); }
  void SetDockIconImage(const std::string&) override { log_->Add("platform.SetDockIconImage"); }
  void SetForegroundWindow(const std::string& title) override {
    log_->Add("platform.SetForegroundWindow " + title);
  }
  std::string SystemLanguage() override { return "en"; }
  void ExitProcess(int status) override {
    ++exits;
    log_->Add("exit " + std::to_string(status));
  }

 private:
  std::shared_ptr<CallLog> log_;
  FakeMessages messages_;
};

// One orchestrator on fakes and a fake clock.
struct Session {
  explicit Session(std::string osName = "Linux");
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // StartQln with plain settings (optionally a connection test).
  void Start(bool detectionMode = false);
  // Start, then the server's acceptance: a sharing with every part built.
  void StartSharing();
  QlnApp::Services Services() const;

  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<FakeTimerService> timers = std::make_shared<FakeTimerService>();
  std::shared_ptr<FakeParts> parts = std::make_shared<FakeParts>(log);
  std::shared_ptr<Options> options;
  std::shared_ptr<QlnApp> app;
};

}  // namespace qln::test
