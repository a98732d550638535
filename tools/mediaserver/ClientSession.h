#pragma once
// One client connection of the stand-in: the server handshake, the chunk stream both ways
// (RC4 around it for type 6), and the answers to the client's commands. Runs on the server's
// one I/O thread; every handler returns at once once the session is closed.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio.hpp>

#include "mediaserver/MediaServer.h"
#include "mediaserver/Script.h"
#include "mediaserver/ServerHandshake.h"
#include "mediaserver/ServerStream.h"
#include "net/rtmpcore/ChunkCodec.h"
#include "net/rtmpcore/Command.h"

namespace qln::mediaserver {

// What a session needs from its server.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual Behaviour CurrentBehaviour() const = 0;
  virtual void Received(ReceivedCall call) = 0;
  virtual void Video(ClientSession& session, uint32_t stream, uint32_t timestamp,
                     std::span<const uint8_t> body) = 0;
  virtual void StreamEnded(int connection, uint32_t stream) = 0;
  // Runs the steps of the trigger (after the session answered what caused it).
  virtual void Happened(ClientSession& session, const Trigger& trigger) = 0;
  virtual void Log(int connection, const std::string& line) = 0;
  virtual void Closed(int connection) = 0;
};

class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  ClientSession(std::shared_ptr<ServerStream> stream, int id, SessionHost& host);
  int id() const { return id_; }
  bool closed() const { return phase_ == Phase::kClosed; }

  void Start();
  void Perform(const Action& action);
  void Close(const std::string& reason);
  // Steps with `once` that fired on this connection (by step index).
  std::vector<bool>& firedOnce() { return firedOnce_; }

 private:
  enum class Phase {
    kC0C1,    // waiting for the client's type byte and C1
    kC2,      // S0+S1+S2 sent, waiting for C2
    kRtmp,    // chunk stream
    kDrain,   // refused: our last bytes are out, reading until the client closes
    kFrozen,  // neither reading nor writing; the stream stays open until the server stops
    kClosed,  // stream closed; handlers return at once
  };
  struct Stream {
    bool publishing = false;
    std::string name;
  };
  using Handler = void (ClientSession::*)(const rtmp::Command&, const rtmp::RtmpMessage&);

  void StartRead();
  void HandleRead(const asio::error_code& error, size_t length);
  void OnBytes(uint8_t* data, size_t length);
  size_t TakeHandshake(const uint8_t* data, size_t length);
  void OnMessage(const rtmp::RtmpMessage& message);
  void OnCommand(const rtmp::RtmpMessage& message);
  void OnData(const rtmp::RtmpMessage& message);

  void OnConnect(const rtmp::Command& command, const rtmp::RtmpMessage& message);
  void OnGetServerVersion(const rtmp::Command& command, const rtmp::RtmpMessage& message);
  void OnRequestAuthorization(const rtmp::Command& command, const rtmp::RtmpMessage& message);
  void OnKeepAlive(const rtmp::Command& command, const rtmp::RtmpMessage& message);
  void OnCreateStream(const rtmp::Command& command, const rtmp::RtmpMessage& message);
  void OnPublish(const rtmp::Command& command, const rtmp::RtmpMessage& message);
  void OnUnpublish(const rtmp::Command& command, const rtmp::RtmpMessage& message);
  void OnOther(const rtmp::Command& command, const rtmp::RtmpMessage& message);
  static const std::map<std::string, Handler, std::less<>>& Handlers();

  void Answer(const rtmp::Command& command, std::optional<rtmp::AmfValue> result);
  void Unpublish(uint32_t stream);
  void SendStatus(uint32_t stream, const std::string& code, const std::string& level,
                  const std::string& description);
  void SendCall(const std::string& name, std::vector<rtmp::AmfValue> arguments);
  uint32_t PublishedStream() const;

  void Send(const rtmp::RtmpMessage& message);
  void Queue(std::vector<uint8_t> bytes);
  void StartWrite();
  void HandleWrite(const asio::error_code& error);

  std::shared_ptr<ServerStream> stream_;
  const int id_;
  SessionHost& host_;
  Phase phase_ = Phase::kC0C1;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> handshakeBytes_;
  std::unique_ptr<ServerHandshake> handshake_;
  std::function<void(uint8_t*, size_t)> decrypt_;
  std::function<void(uint8_t*, size_t)> encrypt_;
  rtmp::ChunkDecoder decoder_;
  rtmp::ChunkEncoder encoder_;
  std::deque<std::vector<uint8_t>> writes_;
  bool writing_ = false;
  bool drainAfterWrites_ = false;
  uint32_t nextStream_ = 1;
  std::map<uint32_t, Stream> streams_;
  bool sawVideo_ = false;
  std::vector<bool> firedOnce_;
};

}  // namespace qln::mediaserver
