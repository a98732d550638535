#pragma once
// Opens the byte transport of an RTMP session: a TCP connection to the media server, directly
// or through an HTTP proxy's "CONNECT" tunnel, optionally wrapped in TLS. Its product is an
// open, ready stream on which nobody has written yet; the session's handshake starts there.
//
// Everything runs on the given io_context (one strand per attempt). The outcome of an attempt
// reaches `completion` exactly once, on an I/O thread: an open stream, or a failure
// (std::system_error for socket, time-out and TLS failures, ProxyTunnelError or
// ProxyAuthException for the proxy exchange, std::system_error(operation_aborted) after Stop).
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "logger/QlnLogger.h"
#include "net/transport/ProxyTunnelExchange.h"
#include "net/transport/TlsClient.h"

namespace qln::rtmp {

// The HTTP proxy to tunnel through.
struct ProxyAddress {
  std::string host;
  int port = 0;

  // From the process properties "http.proxyHost" and "http.proxyPort" (a decimal integer).
  // Throws std::invalid_argument when either is missing or the port is not a number.
  static ProxyAddress FromProperties();
};

// A server address any of our transports can connect to; throws std::invalid_argument for
// another (no host, or a port outside 1 to 65535).
void CheckServerAddress(const std::string& host, int port);

struct ConnectOptions {
  bool tls = false;                   // "rtmps": TLS end to end with the media server
  std::optional<ProxyAddress> proxy;  // set: through this proxy's "CONNECT" tunnel
  std::vector<eProxyAuthMethod> preferredAuthMethods = DefaultPreferredProxyAuthMethods();
  NtlmContextFactory ntlmContextFactory = CreateCurrentUserNtlmContext;
  // Bounds the socket connect, and each round of the proxy exchange.
  std::chrono::milliseconds connectTimeout{10000};
  // The session allows its handshake this long; TLS comes first in it.
  std::chrono::milliseconds tlsHandshakeTimeout{7000};
};

// An open transport: exactly one of `socket` and `tls` is set.
struct ConnectedStream {
  std::shared_ptr<asio::ssl::context> tlsContext;  // declared first: outlives `tls`
  std::unique_ptr<TlsStream> tls;
  std::unique_ptr<TcpSocket> socket;
  bool throughProxy = false;
};

using ConnectCompletion = std::function<void(std::exception_ptr failure, ConnectedStream stream)>;

class SocketConnector : public std::enable_shared_from_this<SocketConnector> {
 public:
  // How long the caller of a connect waits for its outcome.
  static constexpr std::chrono::milliseconds CONNECTOR_WORKER_TIMEOUT{7000};

  static std::shared_ptr<SocketConnector> Create(asio::io_context& io);
  ~SocketConnector();

  // Starts the one attempt of this connector; throws std::logic_error on a second call.
  void Start(std::string host, int port, ConnectOptions options, ConnectCompletion completion);
  // Waits on the caller's thread until the completion has run, at most `bound`; never waits
  // on an I/O thread of the io_context (returns at once there). True when completed.
  bool WaitForCompletion(std::chrono::milliseconds bound);
  // Ends a running attempt (its completion gets operation_aborted); any thread.
  void Stop();

 private:
  explicit SocketConnector(asio::io_context& io);

  void start_resolve();
  void handle_resolve(const std::error_code& error, asio::ip::tcp::resolver::results_type results);
  void start_connect();
  void handle_connect(const std::error_code& error);
  void start_write();
  void handle_write(const std::error_code& error);
  void start_read();
  void handle_read(const std::error_code& error, size_t length);
  void handle_tunnel_step(const ProxyTunnelExchange::Next& next);
  void start_tls_handshake();
  void handle_tls_handshake(const std::error_code& error);
  void arm_deadline(std::chrono::milliseconds timeout, std::string what);
  void handle_deadline(const std::error_code& error, uint64_t generation);
  void disarm_deadline();

  void Succeed(std::unique_ptr<TcpSocket> socket);
  void Fail(std::exception_ptr failure);
  void Finish(std::exception_ptr failure, ConnectedStream stream);
  void CloseAll();
  std::string Target() const;
  std::string ConnectTarget() const;

  Logger log_;
  asio::io_context& io_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer deadline_;
  TcpSocket socket_;

  // Fixed by Start.
  std::string host_;
  int port_ = 0;
  ConnectOptions options_;
  ConnectCompletion completion_;
  bool started_ = false;

  // I/O state, touched on the strand only.
  bool stopped_ = false;
  asio::ip::tcp::resolver::results_type endpoints_;
  std::optional<ProxyTunnelExchange> tunnel_;
  std::string request_;
  std::array<char, 4096> readBuffer_{};
  std::shared_ptr<asio::ssl::context> tlsContext_;
  std::unique_ptr<TlsStream> tls_;
  uint64_t deadlineGeneration_ = 0;
  std::string deadlineWhat_;

  // What the caller's wait watches.
  std::mutex mutex_;
  std::condition_variable completedCv_;
  bool completed_ = false;
};

}  // namespace qln::rtmp
