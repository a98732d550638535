#pragma once
// The one connection of a sharing session to the activity's media server.
//
//   start thread   Connect: client by protocol, connect map ----------------> server
//   network thread connect answer: Success -> "GetServerVersion" ----------->
//                  version text -> keep-alive (from "7.0.0.0"), "RequestAuthorization" ->
//                  "onRequestAuthorization" 0 <-------------------------------
//                  -> listener OnRequestAuthorization; the orchestrator publishes
//
// A connect that fails without an answer from the server (socket, TLS, tunnel, a close) is
// retried once through an active proxy not yet tried; every other failure reaches the listener
// as OnDisconnect with the session's error code. The server's calls arrive through an explicit
// table of names (nothing else on this object can be called from the wire).
//
// Threads: the start thread connects; the client's network thread delivers answers, the server's
// calls and failures, and every notification is made on the thread that produced it; the
// keep-alive runs on the timer service's thread. No lock is held while calling the listener or
// the client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "logger/QlnLogger.h"
#include "model/ICaptureGeometry.h"
#include "net/ClientFactory.h"
#include "net/INetConnection.h"
#include "net/INetConnectionListener.h"
#include "net/rtmp/PendingCall.h"
#include "net/rtmp/ServiceTable.h"
#include "settings/Options.h"
#include "tools/TimerService.h"

namespace qln {

class NetConnection final : public INetConnection,
                            public std::enable_shared_from_this<NetConnection> {
 public:
  // A server from this version on answers "KeepAlivePlugin" and can take a sharing back up.
  static constexpr const char* kKeepAliveServerVersion = "7.0.0.0";
  static constexpr std::chrono::milliseconds kKeepAlivePeriod{10000};

  struct Environment {
    rtmp::ClientFactory clients = rtmp::DefaultClientFactory();
    // Runs the keep-alive; required.
    std::shared_ptr<ITimerService> timers;
    // The captured screen, whose origin shifts the remote events; none reads origin 0, 0.
    std::shared_ptr<const ICaptureGeometry> geometry;
  };

  // Builds the first client (through the proxy when the launch asks for it and one is active).
  // Throws std::invalid_argument when the port is not a decimal integer, and whatever the
  // client factory throws.
  static std::shared_ptr<NetConnection> Create(const Options& options,
                                               std::weak_ptr<INetConnectionListener> listener,
                                               Environment environment);
  ~NetConnection() override;
  NetConnection(const NetConnection&) = delete;
  NetConnection& operator=(const NetConnection&) = delete;

  // --- INetConnection ---
  void Start() override;
  void CallQlnAppConnected() override;
  void ChangeScreenSize(int width, int height) override;
  void Close() override;
  bool IsConnected() const override { return isConnected_; }
  int64_t LengthPendingVideoMsg() override;
  void OnRdcRequest(int userId) override;
  void OnRdpRequest(int userId) override;
  void PauseStream(int64_t timestamp, bool annotation) override;
  void RequestAuthorization() override;
  void SendMouseMovedEvent(const NativeMouseMoveEvent& event) override;
  void SendMousePressedEvent(const NativeMousePressEvent& event) override;
  void SendMouseWheelMovedEvent(const NativeMouseWheelEvents& event) override;
  void SendStartEvent(int width, int height) override;
  void SendStopEvent(bool noWait) override;
  void SendVideoMsg(const CaptureEvent& event) override;
  void StartPublish() override;
  void UnPauseStream() override;
  std::string ServerVersion() const override;

  // "GetServerVersion", once connected.
  void CallGetServerVersion();
  // The session's error code so far (a refusal's code or the authorization answer).
  int32_t ErrorCode() const { return errorCode_; }
  int32_t StreamId() const { return streamId_; }
  // The calls the server may make on this connection; the client gets this table.
  rtmp::ServiceTable ServiceTable();
  // The connect parameter map of the current attempt.
  rtmp::AmfValue ConnectParams() const;

 private:
  class Attempt;

  NetConnection(const Options& options, std::weak_ptr<INetConnectionListener> listener,
                Environment environment);

  void run();
  void Connect();
  void createClient(bool useProxy);
  std::shared_ptr<rtmp::BaseRTMPClientHandler> Client() const;
  bool IsCurrent(const Attempt& attempt) const;

  // What the client reports about an attempt.
  void resultReceived(const rtmp::PendingCall& call);
  void readConnectAnswer(const rtmp::AmfValue& answer);
  void handleException(std::exception_ptr cause);
  void connectionClosed(Attempt& attempt);
  // After a failure: one retry through the proxy, else OnDisconnect.
  void disconnect();

  // Keep-alive.
  void versionReceived(const rtmp::PendingCall& call);
  void startCheckConnection();
  void stopCheckConnection();
  void checkConnection(uint64_t generation);
  void armNextCheck(uint64_t generation);
  // Keeps the keep-alive's current timer, or cancels it when the keep-alive stopped meanwhile.
  void keepTimer(uint64_t generation, std::shared_ptr<ITimer> timer);
  void keepAliveAnswered(const rtmp::PendingCall& call);

  // Calls from the server.
  void onRequestAuthorization(int32_t code);
  void AddRdUsers(std::span<const rtmp::AmfValue> arguments);
  void RemoveRdUser(const rtmp::AmfValue& argument);
  void RdcMouseEvent(const rtmp::AmfValue& argument);
  void RdcKeyboardEvent(const rtmp::AmfValue& argument);
  void RdpMouseEvent(const rtmp::AmfValue& argument);
  void onStatus(const rtmp::AmfValue& argument);
  void onBWDone(std::span<const rtmp::AmfValue> arguments);

  // Stream creation.
  void streamCreated(const rtmp::PendingCall& call);
  void stopEventAnswered(const rtmp::PendingCall& call);

  // Sends a call while connected; the client's failures reach the caller.
  void invokeConnected(const std::string& method, std::vector<rtmp::AmfValue> arguments,
                       rtmp::PendingCallbackPtr callback = nullptr);
  // Runs fn on the listener when it still exists; failures are logged.
  template <class Fn>
  void notify(const char* what, Fn&& fn);
  std::pair<int32_t, int32_t> CaptureOrigin() const;

  const Logger log_;
  const std::weak_ptr<INetConnectionListener> eventListener_;
  const Environment environment_;

  // Launch settings; pProtocol_ becomes "rtmp" for an unknown protocol at the first client.
  const std::string pUriServer_;
  const int32_t pPort_;
  const std::string pAppName_;
  const std::string pStreamName_;
  const std::string pUserId_;
  const bool isDetectionMode_;
  const bool connectByProxy_;
  std::string pProtocol_;  // written before Start, read by the attempts

  std::atomic<bool> isConnected_{false};
  std::atomic<bool> isStopped_{false};
  std::atomic<bool> proxyActive_{false};
  std::atomic<bool> proxyTried_{false};
  std::atomic<bool> authorizationReceive_{false};
  std::atomic<int32_t> errorCode_{0};
  std::atomic<int32_t> streamId_{-1};

  mutable std::mutex mutex_;  // never held while calling out
  std::shared_ptr<rtmp::BaseRTMPClientHandler> client_;
  std::shared_ptr<Attempt> attempt_;
  // Clients of failed attempts: released with the connection, never on their own threads.
  std::vector<std::shared_ptr<rtmp::BaseRTMPClientHandler>> retired_;
  std::string serverVersion_;
  std::shared_ptr<ITimer> keepAliveTimer_;
  uint64_t keepAliveGeneration_ = 0;
  std::thread thread_;
};

}  // namespace qln
