#pragma once
// The stand-in's side of the HTTP tunnel (rtmpt), on the same port as RTMP: a connection whose
// first byte is a letter carries HTTP requests, as a real server tells them from a handshake.
//
//   POST /open/1           -> 200 "<id>\n"                  a new tunnel session, its client session started
//   POST /send/<id>/<n>    -> 200 <delay> <server bytes>    the body goes to the session
//   POST /idle/<id>/<n>    -> 200 <delay> <server bytes>
//   POST /close/<id>/<n>   -> 200 00                        the session ends as if the client closed
//   an unknown id: 404; a method other than POST, or a body that is not application/x-fcs: 400
//   a session frozen by the script: no answer, as from a server that hangs
//
// Like real servers it does not check the request numbers; it keeps each request line for the
// tests. Everything runs on the server's one I/O thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "mediaserver/ServerStream.h"

namespace qln::mediaserver {

class RtmptSessionStream;

class RtmptServer {
 public:
  // Starts a client session over a new tunnel session's stream.
  using SessionStarter = std::function<void(std::shared_ptr<ServerStream> stream)>;
  using LogLine = std::function<void(const std::string& line)>;

  // The most a request body may hold: a client sends a little over 32 KiB at a time.
  static constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;
  static constexpr size_t kMaxHeadBytes = 16 * 1024;
  // The most server bytes one answer carries.
  static constexpr size_t kMaxAnswerBytes = 256 * 1024;

  RtmptServer(asio::io_context& io, SessionStarter starter, LogLine log, LogLine request);
  ~RtmptServer();

  // Serves the HTTP requests of one accepted connection.
  void Serve(asio::ip::tcp::socket socket);
  // Ends every tunnel session and connection.
  void Stop();

 private:
  class Connection;
  friend class Connection;
  struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/x-fcs";
    std::shared_ptr<RtmptSessionStream> poll;  // set: the body is this session's bytes
    bool hold = false;  // the session is frozen: no answer at all
  };

  Answer Handle(const std::string& method, const std::string& path, const std::string& contentType,
                const std::string& body, const std::string& peer);

  asio::io_context& io_;
  SessionStarter starter_;
  LogLine log_;
  LogLine request_;  // one line per request: "POST /send/3/7"
  std::map<std::string, std::shared_ptr<RtmptSessionStream>> sessions_;
  std::vector<std::weak_ptr<Connection>> connections_;
  std::vector<std::shared_ptr<Connection>> held_;  // their requests go unanswered
  uint64_t nextId_ = 1;
};

}  // namespace qln::mediaserver
