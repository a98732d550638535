#include "net/rtmp/RTMPClient.h"

#include <algorithm>
#include <map>
#include <utility>

#include "logger/QlnLogger.h"
#include "net/rtmp/ClientHandshake.h"
#include "net/rtmp/RtmptHandshake.h"
#include "net/transport/HttpTunnelOpener.h"
#include "net/transport/SocketOpener.h"

namespace qln::rtmp {
namespace {

using eFailureNote = RtmpTransport::eFailureNote;

// Every scheme we speak; the proxy road comes on top of any of them.
constexpr RtmpTransport kTransports[] = {
    {.scheme = "rtmp", .announcedBy = "QlnRTMPClient", .title = "RTMP client"},
    {.scheme = "rtmps", .opener = eOpener::Tls, .announcedBy = "QlnRTMPSClient", .title = "RTMPS client",
     .failureNote = eFailureNote::Warning},
    {.scheme = "rtmpe", .handshake = eHandshake::Encrypted, .announcedBy = "QlnRTMPClient", .title = "RTMP client"},
    {.scheme = "rtmpt", .opener = eOpener::HttpTunnel, .handshake = eHandshake::Simple, .logName = "RTMPTClient",
     .noun = "RTMPT client", .announcedBy = "RTMPTClient", .title = "RTMPT client",
     .failureNote = eFailureNote::None, .reportsOvertakenFailures = false},
};

const RtmpTransport& TransportOf(std::string_view scheme) {
  const RtmpTransport* transport = RTMPClient::FindTransport(scheme);
  if (!transport) throw std::invalid_argument("No RTMP transport for " + std::string(scheme));
  return *transport;
}

// Clients are numbered per log, as their network threads are named after it.
std::string NextThreadName(const char* logName) {
  static std::mutex mutex;
  static std::map<std::string, int> numbers;
  std::lock_guard lock(mutex);
  return std::string(logName) + "-" + std::to_string(++numbers[logName]);
}

// Of the close's time, what the session's own end (its close, on the tunnel its last requests,
// and its report) is given after the queued writes had theirs.
constexpr std::chrono::milliseconds kCloseMargin{1000};

std::chrono::milliseconds FlushBound(std::chrono::milliseconds closeTimeout) {
  return std::max(std::chrono::milliseconds{0}, closeTimeout - kCloseMargin);
}

// The road of a transport: the one place that knows which openers there are.
std::unique_ptr<IStreamRoad> MakeRoad(const RtmpTransport& transport, bool useProxy,
                                      const RTMPClientSettings& settings) {
  switch (transport.opener) {
    case eOpener::Socket:
    case eOpener::Tls:
      return std::make_unique<SocketRoad>(transport.opener == eOpener::Tls, useProxy, settings.preferredAuthMethods,
                                          settings.ntlmContextFactory, RTMPClient::kConnectTimeout);
    case eOpener::HttpTunnel: {
      RtmptSettings tunnel = settings.tunnel;
      tunnel.ntlmContextFactory = settings.ntlmContextFactory;
      return std::make_unique<HttpTunnelRoad>(useProxy, std::move(tunnel), QlnLogger::GetLogger(transport.logName));
    }
  }
  throw std::logic_error("Unknown opener");
}

std::string Message(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

const RtmpTransport* RTMPClient::FindTransport(std::string_view scheme) {
  for (const RtmpTransport& transport : kTransports) {
    if (transport.scheme == scheme) return &transport;
  }
  return nullptr;
}

RTMPClient::RTMPClient(std::string_view scheme, bool useProxy, Settings settings)
    : transport_(TransportOf(scheme)),
      settings_(std::move(settings)),
      network_(NetworkThread::Start(NextThreadName(transport_.logName))),
      road_(MakeRoad(transport_, useProxy, settings_)) {
  setProtocol(std::string(transport_.scheme));
  QlnLogger::GetLogger(transport_.announcedBy)
      ->debug("{}, {}", transport_.title, throughProxy() ? "through the proxy" : "direct");
}

RTMPClient::~RTMPClient() {
  // The base's disconnect would reach the hooks of a half-destroyed object: close the session
  // directly (it holds us weakly, so it reports nothing more).
  shutdown([this] {
    if (auto session = getConnection()) session->Close();
  });
}

uint8_t RTMPClient::handshakeType() const {
  return transport_.handshake == eHandshake::Encrypted ? OutboundHandshake::kTypeEncrypted
                                                       : OutboundHandshake::kTypePlain;
}

std::unique_ptr<IClientHandshake> RTMPClient::makeHandshake() const {
  switch (transport_.handshake) {
    case eHandshake::Digest:
    case eHandshake::Encrypted: return settings_.makeHandshake(handshakeType());
    case eHandshake::Simple:
      QlnLogger::GetLogger(transport_.logName)->debug("Handshake 1st phase");
      return std::make_unique<RtmptHandshake>();
  }
  throw std::logic_error("Unknown handshake");
}

void RTMPClient::startConnector(const std::string& server, int32_t port) {
  // The failure report can close and drop this client on the network thread while we still
  // wait here; the opener's strand and sockets must not outlive the io_context they use, so
  // the thread object is held until the opener below is gone.
  const std::shared_ptr<NetworkThread> network = network_;
  std::shared_ptr<IStreamOpener> opener = road_->Opener(network->io(), server, port);
  std::shared_ptr<IStreamOpener> replaced;
  {
    std::lock_guard lock(openerMutex_);
    if (disconnected_) throw std::logic_error(std::string(transport_.noun) + " already disconnected");
    replaced = std::exchange(opener_, opener);
  }
  if (replaced) replaced->Stop();
  std::weak_ptr<BaseRTMPClientHandler> weak = weak_from_this();
  opener->Start([weak, opener = std::weak_ptr<IStreamOpener>(opener)](std::exception_ptr failure,
                                                                      std::shared_ptr<IByteStream> stream) {
    auto self = std::static_pointer_cast<RTMPClient>(weak.lock());
    if (self) self->opened(opener.lock(), failure, std::move(stream));
  });
  if (!opener->AwaitOutcome(CONNECTOR_WORKER_TIMEOUT)) {
    QlnLogger::GetLogger(transport_.logName)
        ->debug("Connect to {}:{} still running after {} ms", server, port, CONNECTOR_WORKER_TIMEOUT.count());
  }
}

void RTMPClient::opened(const std::shared_ptr<IStreamOpener>& opener, std::exception_ptr failure,
                        std::shared_ptr<IByteStream> stream) {
  std::unique_lock lock(openerMutex_);
  // A disconnect, or a newer attempt, came first: the stream closes unused.
  const bool overtaken = disconnected_ || !opener || opener_ != opener;
  if (failure) {
    lock.unlock();
    if (overtaken && !transport_.reportsOvertakenFailures) return;
    return connectFailed(failure);
  }
  if (overtaken) return;
  // Open now: the session, not the opener, ends the stream from here on.
  opener_.reset();
  Attach(std::make_shared<KeeperBoundStream<NetworkThread>>(network_, std::move(stream)), makeHandshake());
}

void RTMPClient::connectFailed(std::exception_ptr failure) {
  Logger log = QlnLogger::GetLogger(transport_.logName);
  if (transport_.failureNote == eFailureNote::Warning) {
    Logger announcer = QlnLogger::GetLogger(transport_.announcedBy);
    announcer->warn("Exception caught {}", Message(failure));
    if (announcer->should_log(spdlog::level::debug)) {
      announcer->error("Exception detail {}", QlnLogger::GetStrStackTrace(failure));
    }
  }
  if (transport_.failureNote != eFailureNote::None) {
    log->debug("Connect failed: {}", QlnLogger::GetStrStackTrace(failure));
  }
  handleException(failure);
}

void RTMPClient::disconnect() {
  shutdown([this] { BaseRTMPClientHandler::disconnect(); });
}

void RTMPClient::closeSession(RtmpSession& session) {
  session.Close(RtmpSession::CloseMode::AfterQueuedWrites, FlushBound(settings_.closeTimeout));
}

void RTMPClient::shutdown(const std::function<void()>& close) {
  std::shared_ptr<IStreamOpener> opener;
  bool first = false;
  {
    std::lock_guard lock(openerMutex_);
    first = !std::exchange(disconnected_, true);
    opener = opener_;
  }
  if (first) {
    if (opener) opener->Stop();
    close();
  }
  // The session's close runs on the network thread; waiting for it is the bounded wait for
  // the close. The session ends itself by the flush bound; the margin lets that close (on the
  // tunnel: its last send and close request) and its connectionClosed run rather than the
  // io_context being stopped under them. A repeated call still joins: the first may have come
  // from the network thread itself.
  network_->Stop(settings_.closeTimeout);
}

}  // namespace qln::rtmp
