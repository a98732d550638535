#pragma once
// A scriptable stand-in for the conferencing media server, on 127.0.0.1: it takes plain (C0 3)
// and encrypted (C0 6) RTMP connections and RTMP tunnelled in HTTP (rtmpt) on one port, answers the client's calls as its
// Behaviour says, plays its script steps, records every call it receives (in memory and as
// lines of a text log) and writes the published Screen Video v2 stream into FLV files.
//
// Log lines, one per event, "c<connection> " first:
//   c1 accepted 127.0.0.1:40112                                   (rtmpt: "accepted rtmpt 1 127.0.0.1:40112")
//   c1 open plain
//   c1 call StartEvent [Integer 1920, Integer 1080]
//   c1 call connect [] with Object {app: String "room", ...}     (a command object)
//   c1 call publish [String "s1", String "live"] stream 1        (a command on a stream)
//   c1 data @setDataFrame [String "onMetaData", EcmaArray {...}] stream 1
//   c1 sent onRequestAuthorization [Integer 0]
//   c1 video file video-1920x1080-1.flv stream 1
//   c1 closed: peer closed
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mediaserver/Script.h"
#include "mediaserver/VideoRecorder.h"
#include "net/rtmpcore/Amf0.h"

namespace qln::mediaserver {

// A command (or data message) received from a client.
struct ReceivedCall {
  int connection = 0;  // 1 for the first connection of the server, and so on
  bool data = false;   // a data message (no transaction id, never answered)
  std::string name;
  double transactionId = 0;
  std::optional<rtmp::AmfValue> commandObject;  // "connect" parameters; absent when null
  std::vector<rtmp::AmfValue> arguments;
  uint32_t stream = 0;  // message stream id

  // The log line without the connection: `call StartEvent [Integer 1920, Integer 1080]`.
  std::string Text() const;
};

struct ServerOptions {
  Script script;
  std::filesystem::path recordFolder;  // FLV files; empty: frames are counted, not written
  std::filesystem::path logFile;       // the text log; empty: none
  uint16_t port = 0;                   // 0: a free port chosen by the system
};

class ClientSession;
class SessionHostImpl;

class MediaServer {
 public:
  // Listens at once; throws std::system_error when the port cannot be bound.
  explicit MediaServer(ServerOptions options);
  ~MediaServer();  // Stop()
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  uint16_t port() const { return port_; }
  // "rtmp://127.0.0.1:PORT/" + path (schemes "rtmpe" and "rtmpt" work on the same port).
  std::string Url(std::string_view path = {}, std::string_view scheme = "rtmp") const;

  // Closes every connection, cancels pending steps, closes the files. Idempotent.
  void Stop();

  // Script and behaviour; changes apply to what happens from now on.
  Behaviour GetBehaviour() const;
  void SetBehaviour(const Behaviour& behaviour);
  void AddStep(ScriptStep step);

  // Acts on every open connection now (from the server's thread, in call order).
  void Perform(const Action& action);
  void CallClient(std::string name, std::vector<rtmp::AmfValue> arguments = {}) {
    Perform(Action::Call(std::move(name), std::move(arguments)));
  }

  // What was received so far, in order.
  std::vector<ReceivedCall> Calls() const;
  std::vector<ReceivedCall> Calls(std::string_view name) const;
  // The nth (from 1) call of that name, waiting up to the timeout for it.
  std::optional<ReceivedCall> WaitForCall(std::string_view name, std::chrono::milliseconds timeout,
                                          size_t nth = 1) const;
  // Waits until at least `frames` Screen Video v2 messages were recorded.
  bool WaitForVideo(size_t frames, std::chrono::milliseconds timeout) const;
  // Waits until at least `count` connections have closed.
  bool WaitForClosed(size_t count, std::chrono::milliseconds timeout) const;
  std::vector<VideoFile> VideoFiles() const { return recorder_.Files(); }
  size_t OpenConnections() const;
  size_t ClosedConnections() const;
  std::vector<std::string> LogLines() const;
  // The tunnel's requests, "POST /send/1/3", in order.
  std::vector<std::string> TunnelRequests() const;

 private:
  friend class SessionHostImpl;
  template <typename Predicate>
  bool WaitUntil(std::chrono::milliseconds timeout, Predicate done) const;
  void Log(int connection, const std::string& line);
  void Record(ReceivedCall call);

  struct Io;  // the Asio side: context, acceptor, sessions, timers, thread
  std::unique_ptr<Io> io_;
  std::unique_ptr<SessionHostImpl> host_;
  uint16_t port_ = 0;
  VideoRecorder recorder_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Script script_;
  std::vector<ReceivedCall> calls_;
  std::vector<std::string> logLines_;
  std::vector<std::string> tunnelRequests_;
  std::ofstream log_;
  size_t closed_ = 0;
  size_t open_ = 0;
  bool stopped_ = false;
};

}  // namespace qln::mediaserver
