/*
 * Carries a byte stream over a chain of HTTP POSTs, one at a time. Open sends the first request;
 * its answer gives the session id, and from then on poll picks what comes next: queued writes, a
 * close, an idle or a short sleep. An exchange runs through start_request, a connect if needed,
 * write, read and handle_answer, which hands the body on and leads back to poll. Bytes received
 * wait in inbound_ until a read takes them. The steps run on one strand, which orders their access
 * to the shared state; fail and end bring the tunnel to Ended, from which nothing starts again.
 */
#include "net/transport/RtmptTunnel.h"

#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include "logger/LogText.h"

namespace qln::rtmp {
namespace {

constexpr int kOk = 200;
constexpr int kProxyAuthenticationRequired = 407;

std::exception_ptr SystemFailure(const std::error_code& error, const std::string& what) {
  return std::make_exception_ptr(std::system_error(error, what));
}

// A peer that closed its end: depending on timing our side sees an end, a reset or a refused write.
bool IsConnectionLost(const std::error_code& error) {
  return error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::error::broken_pipe;
}

// What the session sees when the tunnel failed; failureCause() says why.
std::error_code TunnelFailed() { return std::make_error_code(std::errc::protocol_error); }

}  // namespace

// Pending operations hold the tunnel through shared_from_this, which works only for an object
// owned by a shared_ptr. They also keep it alive after the caller lets go, so an open tunnel runs
// until Close, Abort or a failure ends it.
std::shared_ptr<RtmptTunnel> RtmptTunnel::Create(asio::io_context& io, std::string host, int port,
                                                 RtmptSettings settings) {
  return std::shared_ptr<RtmptTunnel>(new RtmptTunnel(io, std::move(host), port, std::move(settings)));
}

// route_ reads settings.proxy before settings_ takes settings by move, so route_ has to stay
// declared ahead of settings_.
RtmptTunnel::RtmptTunnel(asio::io_context& io, std::string host, int port, RtmptSettings settings)
    : log_(QlnLogger::GetLogger("RTMPTClientConnector")),
      strand_(asio::make_strand(io)),
      resolver_(strand_),
      socket_(strand_),
      deadline_(strand_),
      sleep_(strand_),
      route_{std::move(host), port, settings.proxy.has_value()},
      settings_(std::move(settings)) {}

RtmptTunnel::~RtmptTunnel() = default;

std::string RtmptTunnel::Target() const {
  if (!settings_.proxy) return route_.host + ":" + std::to_string(route_.port);
  return "proxy " + settings_.proxy->host + ":" + std::to_string(settings_.proxy->port);
}

// --- the stream -------------------------------------------------------------------------------

void RtmptTunnel::Open(std::function<void(std::exception_ptr)> opened) {
  asio::dispatch(strand_, [self = shared_from_this(), opened = std::move(opened)]() mutable {
    // A second Open, or one after the end, is dropped and its callback is never called.
    if (self->state_ != eState::Opening || self->opened_ || self->request_) return;
    self->opened_ = std::move(opened);
    self->send(eRtmptCommand::Open, Bytes(std::begin(kRtmptEmptyBody), std::end(kRtmptEmptyBody)));
  });
}

// Drops the connection at once, without sending the queued writes or a close request; Close is the
// orderly way.
void RtmptTunnel::Abort() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    if (self->state_ == eState::Ended) return;
    self->fail(SystemFailure(asio::error::operation_aborted, "RTMPT tunnel to " + self->Target() + " stopped"));
  });
}

// One read at a time: a second one would replace the waiting handler. The buffer has to stay valid
// until the handler runs, as the bytes may arrive long after this call.
void RtmptTunnel::AsyncReadSome(std::span<uint8_t> buffer, Handler handler) {
  asio::dispatch(strand_, [self = shared_from_this(), buffer, handler = std::move(handler)]() mutable {
    if (self->state_ == eState::Ended || self->closeRequested_) {
      const std::error_code error = self->failure_ ? TunnelFailed() : asio::error::eof;
      return asio::post(self->strand_, [handler = std::move(handler), error] { handler(error, 0); });
    }
    self->readTarget_ = buffer;
    self->readHandler_ = std::move(handler);
    self->deliver();
  });
}

void RtmptTunnel::AsyncWriteAll(std::span<const uint8_t> data, Handler handler) {
  // The caller's bytes need to live only until the handler runs: they are copied.
  Bytes bytes(data.begin(), data.end());
  asio::dispatch(strand_, [self = shared_from_this(), bytes = std::move(bytes), handler = std::move(handler)]() mutable {
    const size_t size = bytes.size();
    if (self->state_ == eState::Ended || self->closeRequested_) {
      const std::error_code error = self->failure_ ? TunnelFailed() : asio::error::operation_aborted;
      return asio::post(self->strand_, [handler = std::move(handler), error] { handler(error, 0); });
    }
    // The room is judged before this write is added. With a target of 100 and 90 bytes queued, a
    // write of 50 is reported done at once and makes 140; the next one keeps its handler until
    // take_send_body makes room. So a successful handler means accepted, not sent.
    const bool room = self->pendingBytes_ < SEND_TARGET_SIZE;
    self->pending_.push_back({std::move(bytes), room ? Handler{} : std::move(handler)});
    self->pendingBytes_ += size;
    if (room) asio::post(self->strand_, [handler = std::move(handler), size] { handler({}, size); });
    // Something to send: a sleeping poll goes at once.
    if (self->sleeping_) self->sleep_.cancel();
  });
}

// Writes already queued on an open session still go out, then the close request, whose answer ends
// the tunnel.
void RtmptTunnel::Close() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    if (self->state_ == eState::Ended || self->closeRequested_) return;
    self->closeRequested_ = true;
    if (self->readHandler_) {
      asio::post(self->strand_, [handler = std::move(self->readHandler_)] { handler(asio::error::eof, 0); });
      self->readHandler_ = nullptr;
    }
    if (self->state_ == eState::Opening) {
      // No session exists on the server yet, or none we know of.
      return self->fail(SystemFailure(asio::error::operation_aborted, "RTMPT tunnel closed while opening"));
    }
    self->state_ = eState::Closing;
    if (self->sleeping_) self->sleep_.cancel();
    // If a sleep was cancelled just above, sleeping_ is still set and poll returns; the sleep's
    // handler then calls it again.
    self->poll();
  });
}

std::exception_ptr RtmptTunnel::failureCause() const { return failure_; }

// Moves what fits into the waiting read's buffer. With 1000 bytes inbound and a buffer of 600, the
// first read gets 600 and leaves the offset at 600; the next gets 400, and only then is inbound_
// cleared, which spares shifting the rest.
void RtmptTunnel::deliver() {
  if (!readHandler_ || inboundOffset_ >= inbound_.size()) return;
  const size_t n = std::min(readTarget_.size(), inbound_.size() - inboundOffset_);
  std::copy_n(inbound_.begin() + static_cast<std::ptrdiff_t>(inboundOffset_), n, readTarget_.begin());
  inboundOffset_ += n;
  if (inboundOffset_ == inbound_.size()) {
    inbound_.clear();
    inboundOffset_ = 0;
  }
  asio::post(strand_, [handler = std::move(readHandler_), n] { handler({}, n); });
  readHandler_ = nullptr;
}

// --- the polling loop -------------------------------------------------------------------------

void RtmptTunnel::poll() {
  // One request is in flight at a time, which keeps the stream's bytes and the request numbers in
  // order. An extra call to poll meanwhile changes nothing.
  if (request_ || sleeping_) return;
  if (state_ != eState::Polling && state_ != eState::Closing) return;
  if (!pending_.empty()) return send(eRtmptCommand::Send, take_send_body());
  if (state_ == eState::Closing) {
    log_->debug("Sending close post");
    return send(eRtmptCommand::Close, Bytes(std::begin(kRtmptEmptyBody), std::end(kRtmptEmptyBody)));
  }
  // After an answer without bytes the loop rests first; the sleep's handler sets the flag, so the
  // next pass sends the idle.
  if (!lastAnswerHadBytes_) return start_sleep();
  send(eRtmptCommand::Idle, Bytes(std::begin(kRtmptEmptyBody), std::end(kRtmptEmptyBody)));
}

void RtmptTunnel::start_sleep() {
  sleeping_ = true;
  sleep_.expires_after(settings_.pollSleep);
  sleep_.async_wait([self = shared_from_this()](const std::error_code&) {
    self->sleeping_ = false;
    // Woken early by a write or a close, or at its time: either way the loop goes on.
    self->lastAnswerHadBytes_ = true;
    self->poll();
  });
}

// Joins whole writes into one body. With a target of 100 and writes of 90, 50 and 20 queued, the
// first two make 140 and the loop stops; the 20 stay behind with nothing ahead of them, so a
// handler held there is released.
Bytes RtmptTunnel::take_send_body() {
  Bytes body;
  // Whole writes, until the body holds more than the target size.
  while (!pending_.empty() && body.size() <= SEND_TARGET_SIZE) {
    PendingWrite write = std::move(pending_.front());
    pending_.pop_front();
    pendingBytes_ -= write.bytes.size();
    body.insert(body.end(), write.bytes.begin(), write.bytes.end());
    if (write.handler) {
      asio::post(strand_, [handler = std::move(write.handler), size = write.bytes.size()] { handler({}, size); });
    }
  }
  // A write held back waits no longer once few enough bytes are ahead of it.
  if (!pending_.empty() && pending_.back().handler && pendingBytes_ - pending_.back().bytes.size() < SEND_TARGET_SIZE) {
    asio::post(strand_, [handler = std::move(pending_.back().handler), size = pending_.back().bytes.size()] {
      handler({}, size);
    });
    pending_.back().handler = nullptr;
  }
  return body;
}

// The number is taken here, once per request; a repeat after a lost connection or a 407 goes
// through start_request and keeps it.
void RtmptTunnel::send(eRtmptCommand command, Bytes body) {
  Request request;
  request.command = command;
  if (command != eRtmptCommand::Open) request.number = messageCount_++;
  request.body = std::move(body);
  request_ = std::move(request);
  start_request();
}

// --- one HTTP exchange ------------------------------------------------------------------------

void RtmptTunnel::start_request() {
  // A repeat comes in here too: the head is built anew from request_, with the proxy authorization
  // if there is one by now. wire_ is a member because the asynchronous write refers to it until it
  // completes.
  RtmptRequestHead head;
  head.command = request_->command;
  head.sessionId = sessionId_;
  head.number = request_->number;
  head.bodyLength = request_->body.size();
  head.proxyAuthorization = request_->proxyAuthorization;
  wire_ = BuildRtmptRequestHead(route_, head);
  wire_.append(request_->body.begin(), request_->body.end());
  HttpResponseReader::Rules rules;
  rules.successEndsAtHead = false;
  rules.keepBody = true;
  rules.chunkedBodies = true;
  rules.maxBodyBytes = settings_.maxAnswerBytes;
  rules.peer = settings_.proxy ? "proxy or server" : "server";
  reader_.emplace(rules);
  if (connected_) {
    connectionReused_ = true;
    return start_write();
  }
  start_resolve();
}

void RtmptTunnel::start_resolve() {
  connectionReused_ = false;
  const std::string& host = settings_.proxy ? settings_.proxy->host : route_.host;
  const int port = settings_.proxy ? settings_.proxy->port : route_.port;
  // One time limit covers both the lookup and the connect, since it is not armed again until the
  // write.
  arm_deadline(settings_.connectTimeout, "Connection to " + Target());
  resolver_.async_resolve(host, std::to_string(port), asio::ip::tcp::resolver::numeric_service,
                          [self = shared_from_this()](const std::error_code& error, auto results) {
                            self->handle_resolve(error, std::move(results));
                          });
}

void RtmptTunnel::handle_resolve(const std::error_code& error, asio::ip::tcp::resolver::results_type results) {
  // A completion may already be queued when the tunnel ends, so the handlers of an exchange check
  // the state first.
  if (state_ == eState::Ended) return;
  if (error) return fail(SystemFailure(error, "Unable to resolve " + Target()));
  asio::async_connect(socket_, results, [self = shared_from_this()](const std::error_code& error, const auto&) {
    self->handle_connect(error);
  });
}

void RtmptTunnel::handle_connect(const std::error_code& error) {
  if (state_ == eState::Ended) return;
  if (error) return fail(SystemFailure(error, "Connection to " + Target() + " failed"));
  // Latency only: a socket that refuses it still carries the session.
  std::error_code noDelayError;
  socket_.set_option(asio::ip::tcp::no_delay(true), noDelayError);
  connected_ = true;
  // Lets the NTLM exchange tell later whether it is still on the connection it began on.
  ++connectionSerial_;
  start_write();
}

void RtmptTunnel::start_write() {
  written_ = 0;
  write_some();
}

void RtmptTunnel::write_some() {
  // A large body on a slow link may take longer than the time-out in all: only a request that
  // goes out no further for that long fails.
  arm_deadline(settings_.readTimeout, "HTTP request to " + Target());
  socket_.async_write_some(asio::buffer(wire_) + written_,
                           [self = shared_from_this()](const std::error_code& error, size_t length) {
                             self->handle_write(error, length);
                           });
}

void RtmptTunnel::handle_write(const std::error_code& error, size_t length) {
  if (state_ == eState::Ended) return;
  if (error) {
    if (resend_on_lost_connection(error)) return;
    return fail(SystemFailure(error, "Sending the request to " + Target() + " failed"));
  }
  written_ += length;
  if (written_ < wire_.size()) return write_some();
  start_read();
}

void RtmptTunnel::start_read() {
  socket_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](const std::error_code& error, size_t length) {
    self->handle_read(error, length);
  });
}

void RtmptTunnel::handle_read(const std::error_code& error, size_t length) {
  if (state_ == eState::Ended) return;
  try {
    // An end after the first byte may be the proper end of a body without a length, so the reader
    // decides. An end before any byte falls through to the error branch, where the request may be
    // repeated.
    if (error == asio::error::eof && reader_->Started()) {
      reader_->OnEndOfStream();
      connected_ = false;
      return handle_answer();
    }
    if (error) {
      if (resend_on_lost_connection(error)) return;
      return fail(SystemFailure(error, "Reading the answer of " + Target() + " failed"));
    }
    arm_deadline(settings_.readTimeout, "Answer of " + Target());
    const size_t used = reader_->Feed(std::span<const char>(readBuffer_.data(), length));
    if (!reader_->Complete()) return start_read();
    // One request, one answer: anything after it is not an HTTP server we can follow.
    if (used < length) throw RtmptError("Unexpected data after the answer of " + Target());
    handle_answer();
  } catch (...) {
    fail(std::current_exception());
  }
}

// A kept-alive connection may be closed by the other end at any moment it is idle; a request
// that found it closed, before any answer, goes once more on a new connection.
bool RtmptTunnel::resend_on_lost_connection(const std::error_code& error) {
  if (!IsConnectionLost(error) || !connectionReused_ || reader_->Started() || request_->resentAfterLoss) return false;
  log_->debug("Connection to {} closed before the answer; sending again on a new one", Target());
  request_->resentAfterLoss = true;
  std::error_code ignored;
  socket_.close(ignored);
  connected_ = false;
  start_request();
  return true;
}

void RtmptTunnel::handle_answer() {
  const HttpProxyResponse& response = reader_->Response();
  deadline_.cancel();
  ++deadlineGeneration_;
  // Settled before the answer is judged, because a repeat after a 407 looks at connected_ to
  // choose between writing and connecting.
  if (connected_ && (!response.KeepsConnection() || reader_->BodyEndedWithClose())) {
    std::error_code ignored;
    socket_.close(ignored);
    connected_ = false;
  }
  if (response.statusCode == kProxyAuthenticationRequired && settings_.proxy) return handle_authentication_demand();
  if (response.statusCode != kOk) {
    return fail(std::make_exception_ptr(RtmptError(BadStatusMessage(response, reader_->Body(), request_->command == eRtmptCommand::Open))));
  }
  const eRtmptCommand command = request_->command;
  if (command == eRtmptCommand::Send || command == eRtmptCommand::Idle) note_content_type(response);
  // Copied because the reader goes next. request_ has to be empty before the handlers run, or poll
  // would take the exchange as still under way and the loop would stop.
  const std::string body = reader_->Body();
  request_.reset();
  reader_.reset();
  switch (command) {
    case eRtmptCommand::Open: return handle_open_answer(body);
    case eRtmptCommand::Send:
    case eRtmptCommand::Idle: return handle_poll_answer(body);
    case eRtmptCommand::Close: return handle_close_answer();
  }
}

void RtmptTunnel::handle_authentication_demand() {
  const HttpProxyResponse& response = reader_->Response();
  const std::optional<std::string> offer = HttpNTLMAuthLogicHandler::getNTLMHeader(response);
  // One open has the three requests of the exchange, whatever connections carry them: a proxy
  // that closed the connection between two of them has forgotten the exchange (NTLM
  // authenticates one connection) and would demand it again for ever.
  if (!offer || (ntlm_ && ntlm_->step() >= 3)) {
    if (ntlm_) {
      log_->warn("NTLM authentication with {} failed: {}", Target(),
                 ntlmConnection_ == connectionSerial_
                     ? "the proxy refused the credentials"
                     : "the proxy closed its connection during the exchange, which NTLM needs kept open");
    }
    return fail(std::make_exception_ptr(RtmptError(BadStatusMessage(response, reader_->Body(), true))));
  }
  try {
    if (!ntlm_) {
      ntlm_ = std::make_unique<HttpNTLMAuthLogicHandler>(settings_.ntlmContextFactory);
      // The connection the next step goes out on: the current one if it is still up, else the one
      // about to be made. With serial 1, a closed connection gives 2.
      ntlmConnection_ = connectionSerial_ + (connected_ ? 0 : 1);
    } else {
      log_->debug("Proxy-Authenticate:{}", ForLog(*offer));
    }
    ntlm_->handleResponse(response);
    request_->proxyAuthorization = ntlm_->NextAuthorization();
  } catch (...) {
    return fail(std::current_exception());
  }
  start_request();
}

void RtmptTunnel::note_content_type(const HttpProxyResponse& response) {
  if (contentTypeNoted_) return;
  const std::optional<std::string> type = UnexpectedContentType(response);
  if (!type) return;
  // Noted once per tunnel, as a type rewritten in every answer would otherwise be logged at every
  // poll.
  contentTypeNoted_ = true;
  log_->debug("Answer of {} with content type \"{}\" instead of {}: its bytes are read all the same", Target(),
              ForLog(*type), kRtmptContentType);
}

void RtmptTunnel::handle_open_answer(const std::string& body) {
  try {
    sessionId_ = ParseRtmptSessionId(body);
  } catch (...) {
    return fail(std::current_exception());
  }
  log_->debug("Got an id {}", sessionId_);
  // The state changes before the callback, so that a Close from inside it starts an orderly close
  // instead of failing an opening tunnel.
  state_ = eState::Polling;
  if (auto opened = std::move(opened_)) {
    opened_ = nullptr;
    opened(nullptr);
  }
  poll();
}

void RtmptTunnel::handle_poll_answer(const std::string& body) {
  // The first byte is the server's polling-delay hint; the rest is its RTMP bytes.
  lastAnswerHadBytes_ = body.size() > 1;
  // A body of 5 bytes brings 4 for the session; one of 1 byte, or an empty one, brings none and
  // lets poll sleep.
  if (lastAnswerHadBytes_) {
    inbound_.insert(inbound_.end(), body.begin() + 1, body.end());
    deliver();
  }
  poll();
}

void RtmptTunnel::handle_close_answer() { end(); }

void RtmptTunnel::arm_deadline(std::chrono::milliseconds timeout, const std::string& what) {
  // Each arming has its own number, and a wait whose number is out of date is ignored in
  // handle_deadline. Cancelling alone is not enough: an expiry that is already queued still
  // arrives without an error.
  const uint64_t generation = ++deadlineGeneration_;
  deadlineWhat_ = what;
  deadline_.expires_after(timeout);
  deadline_.async_wait([self = shared_from_this(), generation](const std::error_code& error) {
    self->handle_deadline(error, generation);
  });
}

void RtmptTunnel::handle_deadline(const std::error_code& error, uint64_t generation) {
  if (state_ == eState::Ended || error || generation != deadlineGeneration_) return;
  fail(SystemFailure(asio::error::timed_out, deadlineWhat_ + " timed out"));
}

// --- ending -----------------------------------------------------------------------------------

void RtmptTunnel::fail(std::exception_ptr failure) {
  // The first failure wins; whatever fails after the end is ignored.
  if (state_ == eState::Ended) return;
  log_->debug("RTMPT handling exception {}", QlnLogger::GetStrStackTrace(failure));
  // Set before end(), which leaves the waiting read alone when there is a failure, so that it gets
  // TunnelFailed below rather than an end of stream. The opened callback comes after end() and
  // finds the tunnel ended.
  failure_ = failure;
  end();
  if (auto opened = std::move(opened_)) {
    opened_ = nullptr;
    opened(failure);
  }
  if (readHandler_) {
    asio::post(strand_, [handler = std::move(readHandler_)] { handler(TunnelFailed(), 0); });
    readHandler_ = nullptr;
  }
}

void RtmptTunnel::end() {
  state_ = eState::Ended;
  request_.reset();
  ++deadlineGeneration_;
  deadline_.cancel();
  sleep_.cancel();
  resolver_.cancel();
  std::error_code ignored;
  // Closing makes the socket operations still pending complete; their handlers see Ended and
  // return.
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  connected_ = false;
  // Writes still held back end with the tunnel.
  for (PendingWrite& write : pending_) {
    if (!write.handler) continue;
    asio::post(strand_, [handler = std::move(write.handler)] { handler(asio::error::operation_aborted, 0); });
  }
  pending_.clear();
  pendingBytes_ = 0;
  if (readHandler_ && !failure_) {
    asio::post(strand_, [handler = std::move(readHandler_)] { handler(asio::error::eof, 0); });
    readHandler_ = nullptr;
  }
}

}  // namespace qln::rtmp
