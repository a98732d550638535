/*
 * Drives one connect attempt as a chain of asynchronous steps on a strand: resolve, connect, then
 * as needed the proxy exchange and the TLS handshake, each handler starting the next step. Start()
 * queues the first step, and the chain leaves through Finish(), reached from Succeed(), Fail() or
 * a completed TLS handshake. A single deadline timer serves the phases in turn, its generation
 * number telling a current expiry from a stale one. Once stopped_ is set, handlers still arriving
 * return without effect. The strand guards the I/O state, while mutex_ guards only completed_,
 * which a caller waiting on another thread watches.
 */
#include "net/transport/SocketConnector.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "tools/JavaText.h"
#include "tools/PropertyStore.h"

namespace qln::rtmp {
namespace {

std::exception_ptr SystemFailure(const std::error_code& error, const std::string& what) {
  return std::make_exception_ptr(std::system_error(error, what));
}

}  // namespace

// An empty host counts as missing. The port must parse and lie within 1 to 65535, so "8080" is
// accepted while "0" and "70000" throw with the offending text in the message.
ProxyAddress ProxyAddress::FromProperties() {
  const std::optional<std::string> host = PropertyStore::Get("http.proxyHost");
  const std::optional<std::string> port = PropertyStore::Get("http.proxyPort");
  if (!host || host->empty()) throw std::invalid_argument("No proxy host (http.proxyHost)");
  if (!port) throw std::invalid_argument("No proxy port (http.proxyPort)");
  const std::optional<int32_t> number = jtext::ParseInt(*port);
  if (!number || *number < 1 || *number > 65535) {
    throw std::invalid_argument("Invalid proxy port (http.proxyPort): " + *port);
  }
  return ProxyAddress{*host, *number};
}

// The constructor is private, which rules out make_shared. The object must be owned by a
// shared_ptr because the asynchronous steps call shared_from_this().
std::shared_ptr<SocketConnector> SocketConnector::Create(asio::io_context& io) {
  return std::shared_ptr<SocketConnector>(new SocketConnector(io));
}

// Resolver, timer and socket are all built on strand_, so their handlers never run concurrently.
// They depend on strand_ being declared before them in the class, since members are initialized in
// declaration order.
SocketConnector::SocketConnector(asio::io_context& io)
    : log_(QlnLogger::GetLogger("SocketConnector")),
      io_(io),
      strand_(asio::make_strand(io)),
      resolver_(strand_),
      deadline_(strand_),
      socket_(strand_) {}

void CheckServerAddress(const std::string& host, int port) {
  if (host.empty() || port < 1 || port > 65535) {
    throw std::invalid_argument("Invalid server address " + host + ":" + std::to_string(port));
  }
}

SocketConnector::~SocketConnector() = default;

void SocketConnector::Start(std::string host, int port, ConnectOptions options,
                            ConnectCompletion completion) {
  if (started_) throw std::logic_error("SocketConnector started twice");
  // Checked before started_ is set: a rejected address throws here and leaves the connector
  // unused, so Start() may be called again with a valid one.
  CheckServerAddress(host, port);
  started_ = true;
  host_ = std::move(host);
  port_ = port;
  options_ = std::move(options);
  completion_ = std::move(completion);
  // Posting means the completion never runs inside Start() itself. The captured self keeps the
  // connector alive through the attempt even if the caller drops its pointer.
  asio::post(strand_, [self = shared_from_this()] { self->start_resolve(); });
}

bool SocketConnector::WaitForCompletion(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  if (io_.get_executor().running_in_this_thread()) {
    // Waiting here would hold up the very thread that completes the attempt.
    if (!completed_) log_->warn("Not waiting for the connect on an I/O thread");
    return completed_;
  }
  // False means only that the bound ran out; the attempt goes on and its completion can still run
  // later.
  return completedCv_.wait_for(lock, bound, [this] { return completed_; });
}

void SocketConnector::Stop() {
  asio::post(strand_, [self = shared_from_this()] {
    // After an outcome this is a no-op, so a late Stop() neither reports a second result nor
    // touches a stream already handed over.
    if (self->stopped_) return;
    self->log_->debug("Connect to {} stopped", self->Target());
    self->Fail(SystemFailure(asio::error::operation_aborted, "Connect to " + self->Target() + " stopped"));
  });
}

std::string SocketConnector::Target() const { return host_ + ":" + std::to_string(port_); }

// Names the peer of the TCP connection for messages: the proxy when there is one, else the media
// server.
std::string SocketConnector::ConnectTarget() const {
  if (!options_.proxy) return Target();
  return "proxy " + options_.proxy->host + ":" + std::to_string(options_.proxy->port);
}

void SocketConnector::start_resolve() {
  if (stopped_) return;
  if (options_.proxy) {
    log_->debug("Connecting to {} through proxy {}:{}", Target(), options_.proxy->host, options_.proxy->port);
    // The proxy resolves the server's name; we resolve only the proxy's.
    tunnel_.emplace(ProxyTunnelSettings{host_, port_, options_.preferredAuthMethods,
                                        options_.ntlmContextFactory});
    request_ = tunnel_->FirstRequest();
  } else {
    log_->debug("Connecting to {}", Target());
  }
  const std::string& host = options_.proxy ? options_.proxy->host : host_;
  const int port = options_.proxy ? options_.proxy->port : port_;
  // One deadline spans name resolution and the connect together; handle_connect() disarms it.
  arm_deadline(options_.connectTimeout, "Connection to " + ConnectTarget());
  resolver_.async_resolve(host, std::to_string(port), asio::ip::tcp::resolver::numeric_service,
                          [self = shared_from_this()](const std::error_code& error, auto results) {
                            self->handle_resolve(error, std::move(results));
                          });
}

void SocketConnector::handle_resolve(const std::error_code& error,
                                     asio::ip::tcp::resolver::results_type results) {
  if (stopped_) return;
  if (error) return Fail(SystemFailure(error, "Unable to resolve " + ConnectTarget()));
  // Kept as a member because a reconnect to the proxy uses these endpoints again without
  // resolving.
  endpoints_ = std::move(results);
  start_connect();
}

void SocketConnector::start_connect() {
  // Tries the endpoints in turn until one accepts, all within the deadline already running.
  asio::async_connect(socket_, endpoints_,
                      [self = shared_from_this()](const std::error_code& error, const auto&) {
                        self->handle_connect(error);
                      });
}

void SocketConnector::handle_connect(const std::error_code& error) {
  if (stopped_) return;
  if (error) return Fail(SystemFailure(error, "Connection to " + ConnectTarget() + " failed"));
  disarm_deadline();
  // Latency only: a socket that refuses it still carries the session.
  std::error_code noDelayError;
  socket_.set_option(asio::ip::tcp::no_delay(true), noDelayError);
  // The tunnel comes before TLS: the proxy must first open the way to the server, and the
  // handshake then runs through it.
  if (tunnel_) return start_write();
  if (options_.tls) return start_tls_handshake();
  Succeed(std::make_unique<TcpSocket>(std::move(socket_)));
}

namespace {

// A peer that closed its end: depending on timing our side sees a reset or a refused write.
bool IsConnectionLost(const std::error_code& error) {
  return error == asio::error::connection_reset || error == asio::error::broken_pipe;
}

}  // namespace

void SocketConnector::start_write() {
  // Each round with the proxy (request and answer) has the connect's time: a proxy that accepts
  // and then never answers must not hold the attempt forever.
  arm_deadline(options_.connectTimeout, "Proxy exchange with " + ConnectTarget());
  // request_ is a member because its bytes must stay in place until the write has completed.
  asio::async_write(socket_, asio::buffer(request_),
                    [self = shared_from_this()](const std::error_code& error, size_t) {
                      self->handle_write(error);
                    });
}

void SocketConnector::handle_write(const std::error_code& error) {
  if (stopped_) return;
  // The exchange may answer a lost connection with a further step; when it offers none, the error
  // falls through to the failure below.
  if (error && IsConnectionLost(error)) {
    if (auto retry = tunnel_->OnConnectionLost()) return handle_tunnel_step(*retry);
  }
  if (error) return Fail(SystemFailure(error, "Sending CONNECT to " + ConnectTarget() + " failed"));
  start_read();
}

// Does not rearm the deadline: the time set in start_write() covers all reads of the round, so an
// answer trickling in piece by piece cannot prolong it.
void SocketConnector::start_read() {
  socket_.async_read_some(asio::buffer(readBuffer_),
                          [self = shared_from_this()](const std::error_code& error, size_t length) {
                            self->handle_read(error, length);
                          });
}

void SocketConnector::handle_read(const std::error_code& error, size_t length) {
  if (stopped_) return;
  // An exception from the exchange becomes the attempt's failure with its type kept, instead of
  // escaping into the thread running the io_context.
  try {
    // End of stream goes to the exchange rather than failing here, since it decides what the bytes
    // received so far amount to.
    if (error == asio::error::eof) return handle_tunnel_step(tunnel_->OnEndOfStream());
    if (IsConnectionLost(error)) {
      if (auto retry = tunnel_->OnConnectionLost()) return handle_tunnel_step(*retry);
    }
    if (error) return Fail(SystemFailure(error, "Reading the answer of " + ConnectTarget() + " failed"));
    handle_tunnel_step(tunnel_->OnReceived(std::span<const char>(readBuffer_.data(), length)));
  } catch (...) {
    Fail(std::current_exception());
  }
}

void SocketConnector::handle_tunnel_step(const ProxyTunnelExchange::Next& next) {
  using eAction = ProxyTunnelExchange::eAction;
  switch (next.action) {
    case eAction::Read:
      return start_read();
    case eAction::Send:
      // Copied, because `next` may be gone by the time the asynchronous write reads the bytes.
      request_ = next.request;
      return start_write();
    case eAction::ReconnectAndSend: {
      log_->debug("Proxy closed the connection; connecting again");
      request_ = next.request;
      std::error_code ignored;
      socket_.close(ignored);
      arm_deadline(options_.connectTimeout, "Connection to " + ConnectTarget());
      // Once connected, handle_connect() finds tunnel_ set and sends the request_ stored above, so
      // the exchange continues where it stood.
      return start_connect();
    }
    case eAction::Open:
      log_->debug("Proxy opened the tunnel to {}", Target());
      if (options_.tls) return start_tls_handshake();
      return Succeed(std::make_unique<TcpSocket>(std::move(socket_)));
  }
}

void SocketConnector::start_tls_handshake() {
  try {
    tlsContext_ = MakeTlsClientContext();
    tls_ = std::make_unique<TlsStream>(std::move(socket_), *tlsContext_);
    // Takes the media server's name even behind a proxy, as the TLS session is with the server.
    PrepareTlsClientStream(*tls_, host_);
  } catch (...) {
    return Fail(std::current_exception());
  }
  arm_deadline(options_.tlsHandshakeTimeout, "TLS handshake with " + Target());
  tls_->async_handshake(asio::ssl::stream_base::client,
                        [self = shared_from_this()](const std::error_code& error) {
                          self->handle_tls_handshake(error);
                        });
}

void SocketConnector::handle_tls_handshake(const std::error_code& error) {
  if (stopped_) return;
  if (error) {
    // The description is built from tls_ before Fail() runs, which destroys that stream.
    return Fail(SystemFailure(error, "TLS handshake with " + Target() + " failed (" +
                                         DescribeTlsFailure(*tls_, error) + ")"));
  }
  disarm_deadline();
  log_->debug("TLS session with {} established", Target());
  // Set before the stream is handed over, so that a queued Stop() or deadline no longer acts on
  // this attempt.
  stopped_ = true;
  ConnectedStream stream;
  stream.tlsContext = std::move(tlsContext_);
  stream.tls = std::move(tls_);
  stream.throughProxy = options_.proxy.has_value();
  Finish(nullptr, std::move(stream));
}

void SocketConnector::arm_deadline(std::chrono::milliseconds timeout, std::string what) {
  // Each wait remembers its own number. If the connect armed 1, disarming makes it 2 and the proxy
  // round arms 3; a late expiry carrying 1 then differs from 3 and is ignored.
  const uint64_t generation = ++deadlineGeneration_;
  deadlineWhat_ = std::move(what);
  deadline_.expires_after(timeout);
  deadline_.async_wait([self = shared_from_this(), generation](const std::error_code& error) {
    self->handle_deadline(error, generation);
  });
}

void SocketConnector::handle_deadline(const std::error_code& error, uint64_t generation) {
  // A wait that was replaced or cancelled may still arrive here without an error.
  if (stopped_ || error || generation != deadlineGeneration_) return;
  Fail(SystemFailure(asio::error::timed_out, deadlineWhat_ + " timed out"));
}

void SocketConnector::disarm_deadline() {
  // cancel() cannot recall an expiry whose handler is already queued; the new number makes that
  // handler harmless.
  ++deadlineGeneration_;
  deadline_.cancel();
}

void SocketConnector::Succeed(std::unique_ptr<TcpSocket> socket) {
  stopped_ = true;
  disarm_deadline();
  ConnectedStream stream;
  stream.socket = std::move(socket);
  stream.throughProxy = options_.proxy.has_value();
  Finish(nullptr, std::move(stream));
}

void SocketConnector::Fail(std::exception_ptr failure) {
  // Set before closing, so the handlers that the closing aborts return at once instead of
  // reporting a failure of their own.
  stopped_ = true;
  CloseAll();
  Finish(failure, {});
}

void SocketConnector::CloseAll() {
  disarm_deadline();
  resolver_.cancel();
  std::error_code ignored;
  socket_.close(ignored);
  if (tls_) tls_->lowest_layer().close(ignored);
  // The stream goes before the context it was created from.
  tls_.reset();
  tlsContext_.reset();
}

void SocketConnector::Finish(std::exception_ptr failure, ConnectedStream stream) {
  // Taken out of the member first, so it can run only once and whatever it captured is released
  // when this function returns.
  ConnectCompletion completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) {
    // A throwing completion is logged and swallowed, so the waiting caller is still woken below.
    try {
      completion(failure, std::move(stream));
    } catch (const std::exception& e) {
      log_->error("Connect completion failed: {}", QlnLogger::GetStrStackTrace(e));
    } catch (...) {
      log_->error("Connect completion failed");
    }
  }
  {
    // Set only after the completion has returned, so a waiter that sees true also sees its
    // effects. The completion runs without the mutex held and may therefore call
    // WaitForCompletion() without deadlock.
    std::lock_guard lock(mutex_);
    completed_ = true;
  }
  completedCv_.notify_all();
}

}  // namespace qln::rtmp
