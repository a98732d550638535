#pragma once
// The RTMP session's byte stream carried in HTTP requests (rtmpt): one HTTP/1.1 connection to
// the media server, or to the HTTP proxy, kept alive across the requests, one request at a
// time. The request sequence is in RtmptRequest.h.
//
//   Opening  POST /open/1 (and, when a proxy asks for NTLM, the same request twice more on the
//            same connection, with our negotiate and then our authenticate token) -> session id
//   Polling  the session's writes go out in send requests (up to a little over 32768 bytes
//            each); with nothing to send, idle requests ask for the server's bytes, after a
//            250 ms sleep when the last answer brought none
//   Closing  Close(): the bytes still queued, then the close request
//   Ended    after the close answer, a failure or Abort(); the socket is closed
//
// A write completes at once while fewer than 32768 bytes wait before it, else once it is taken
// into a request: so the session's sends are paced by the tunnel, as by a socket's buffer.
// Every failure (a connect, a read or a request's bytes making no progress for 7000 ms, a
// status other than 200, an answer larger than the limit, a proxy still demanding
// authentication after the three requests of NTLM) ends the tunnel; the read then fails and
// failureCause() tells why. An answer of another content type, or of none, is read all the same.
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "logger/QlnLogger.h"
#include "net/rtmpcore/ByteBuffer.h"
#include "net/transport/ByteStream.h"
#include "net/transport/HttpNTLMAuthLogicHandler.h"
#include "net/transport/RtmptRequest.h"
#include "net/transport/SocketConnector.h"

namespace qln::rtmp {

struct RtmptSettings {
  std::optional<ProxyAddress> proxy;  // set: every request goes through this HTTP proxy
  NtlmContextFactory ntlmContextFactory = CreateCurrentUserNtlmContext;
  std::chrono::milliseconds connectTimeout{7000};
  std::chrono::milliseconds readTimeout{7000};
  // The pause before the next idle request when an answer brought nothing.
  std::chrono::milliseconds pollSleep{250};
  // The largest answer we take: a server's bytes between two polls are far fewer.
  size_t maxAnswerBytes = 8 * 1024 * 1024;
};

class RtmptTunnel final : public IByteStream, public std::enable_shared_from_this<RtmptTunnel> {
 public:
  // A send body is closed once it holds more than this.
  static constexpr size_t SEND_TARGET_SIZE = 32768;

  static std::shared_ptr<RtmptTunnel> Create(asio::io_context& io, std::string host, int port,
                                             RtmptSettings settings);
  ~RtmptTunnel() override;

  // Sends the open request; `opened` runs once, on the tunnel's executor: with null when the
  // server gave its session id (the stream is then ready), else with the failure.
  void Open(std::function<void(std::exception_ptr)> opened);
  // Ends the tunnel at once, without a close request. Any thread.
  void Abort();

  asio::any_io_executor executor() override { return strand_; }
  void AsyncReadSome(std::span<uint8_t> buffer, Handler handler) override;
  void AsyncWriteAll(std::span<const uint8_t> data, Handler handler) override;
  // Sends what is still queued, then the close request; pending reads end. Any thread.
  void Close() override;
  std::exception_ptr failureCause() const override;

  // The server's session id ("" before the open answer); on the tunnel's executor.
  const std::string& sessionId() const { return sessionId_; }

 private:
  enum class eState {
    Opening,  // the open request, with its authentication rounds
    Polling,  // send and idle requests carry the session's bytes
    Closing,  // the bytes still queued, then the close request
    Ended,    // nothing more is sent
  };
  struct Request {
    eRtmptCommand command = eRtmptCommand::Open;
    uint64_t number = 0;
    Bytes body;
    std::optional<std::string> proxyAuthorization;
    bool resentAfterLoss = false;
  };
  struct PendingWrite {
    Bytes bytes;
    Handler handler;  // set while its completion waits for the bytes to be taken
  };

  RtmptTunnel(asio::io_context& io, std::string host, int port, RtmptSettings settings);

  // The polling loop.
  void poll();
  void start_sleep();
  Bytes take_send_body();
  void send(eRtmptCommand command, Bytes body);

  // One HTTP exchange on the kept-alive connection.
  void start_request();
  void start_resolve();
  void handle_resolve(const std::error_code& error, asio::ip::tcp::resolver::results_type results);
  void handle_connect(const std::error_code& error);
  void start_write();
  void write_some();
  void handle_write(const std::error_code& error, size_t length);
  void start_read();
  void handle_read(const std::error_code& error, size_t length);
  bool resend_on_lost_connection(const std::error_code& error);
  void handle_answer();
  void handle_authentication_demand();
  void note_content_type(const HttpProxyResponse& response);
  void handle_open_answer(const std::string& body);
  void handle_poll_answer(const std::string& body);
  void handle_close_answer();
  void arm_deadline(std::chrono::milliseconds timeout, const std::string& what);
  void handle_deadline(const std::error_code& error, uint64_t generation);

  void deliver();
  void fail(std::exception_ptr failure);
  void end();
  std::string Target() const;

  Logger log_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer deadline_;
  asio::steady_timer sleep_;
  const RtmptRoute route_;
  const RtmptSettings settings_;

  // On the strand:
  eState state_ = eState::Opening;
  std::function<void(std::exception_ptr)> opened_;
  std::string sessionId_;
  uint64_t messageCount_ = 1;  // the number of the next send, idle or close request
  std::optional<Request> request_;  // the request in flight
  std::string wire_;                // its bytes
  size_t written_ = 0;              // of them, on their way
  std::optional<HttpResponseReader> reader_;
  std::array<char, 16 * 1024> readBuffer_{};
  bool connected_ = false;
  bool connectionReused_ = false;  // the request went on a connection that already served one
  uint64_t connectionSerial_ = 0;
  std::unique_ptr<HttpNTLMAuthLogicHandler> ntlm_;
  uint64_t ntlmConnection_ = 0;  // the connection the NTLM exchange meant to authenticate
  bool contentTypeNoted_ = false;  // an answer of another content type was logged
  uint64_t deadlineGeneration_ = 0;
  std::string deadlineWhat_;
  bool sleeping_ = false;
  bool lastAnswerHadBytes_ = true;
  bool closeRequested_ = false;

  std::deque<PendingWrite> pending_;
  size_t pendingBytes_ = 0;

  Bytes inbound_;
  size_t inboundOffset_ = 0;
  std::span<uint8_t> readTarget_;
  Handler readHandler_;

  std::exception_ptr failure_;  // read from any thread once set (under the strand's ordering)
};

}  // namespace qln::rtmp
