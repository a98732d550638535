#pragma once
// What the orchestrator asks of the connection to the media server. Calls that talk to the
// server do nothing while the connection is not connected.
#include <cstdint>
#include <string>

#include "model/CaptureEvent.h"
#include "model/NativeEvent.h"

namespace qln {

class INetConnection {
 public:
  virtual ~INetConnection() = default;
  // Starts the connection's own thread, which connects.
  virtual void Start() = 0;

  // "CallQlnAppConnected" with the program version (connection test).
  virtual void CallQlnAppConnected() = 0;
  virtual void ChangeScreenSize(int width, int height) = 0;
  // Ends the connection when connected; otherwise nothing.
  virtual void Close() = 0;
  virtual bool IsConnected() const = 0;
  // Video messages of the published stream not yet written by the network layer.
  virtual int64_t LengthPendingVideoMsg() = 0;
  // Tells the server who got remote control or the pointer; -1 takes it back.
  virtual void OnRdcRequest(int userId) = 0;
  virtual void OnRdpRequest(int userId) = 0;
  virtual void PauseStream(int64_t timestamp, bool annotation) = 0;
  virtual void RequestAuthorization() = 0;
  virtual void SendMouseMovedEvent(const NativeMouseMoveEvent& event) = 0;
  virtual void SendMousePressedEvent(const NativeMousePressEvent& event) = 0;
  virtual void SendMouseWheelMovedEvent(const NativeMouseWheelEvents& event) = 0;
  virtual void SendStartEvent(int width, int height) = 0;
  // Unpublishes and sends "StopEvent"; its answer is awaited (OnStopEventCallBack) unless noWait.
  virtual void SendStopEvent(bool noWait) = 0;
  virtual void SendVideoMsg(const CaptureEvent& event) = 0;
  // Asks for a stream and publishes it "live" when the server answers.
  virtual void StartPublish() = 0;
  virtual void UnPauseStream() = 0;

  // The server's answer to "GetServerVersion"; empty until answered.
  virtual std::string ServerVersion() const = 0;
};

}  // namespace qln
