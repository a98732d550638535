#include "net/rtmp/RTMPClient.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "logger/QlnLogger.h"
#include "net/rtmp/ClientHandshake.h"
#include "tools/PropertyStore.h"

namespace qln::rtmp {
namespace {

Logger& Log() {
  static Logger log = QlnLogger::GetLogger("RTMPClient");
  return log;
}

std::atomic<int> nextClientNumber{1};

// Every scheme a socket carries; the proxy road comes on top of any of them.
constexpr RtmpTransport kTransports[] = {
    {.scheme = "rtmp", .logName = "QlnRTMPClient", .title = "RTMP client"},
    {.scheme = "rtmps", .tls = true, .logName = "QlnRTMPSClient", .title = "RTMPS client",
     .warnOnConnectFailure = true},
    {.scheme = "rtmpe", .handshakeType = OutboundHandshake::kTypeEncrypted, .logName = "QlnRTMPClient",
     .title = "RTMP client"},
};

const RtmpTransport& TransportOf(std::string_view scheme) {
  const RtmpTransport* transport = RTMPClient::FindTransport(scheme);
  if (!transport) throw std::invalid_argument("No RTMP transport for " + std::string(scheme));
  return *transport;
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

// Of the close's time, what the session's own end (its close and report) is given after the
// queued writes had theirs.
constexpr std::chrono::milliseconds kCloseMargin{1000};

std::chrono::milliseconds FlushBound(std::chrono::milliseconds closeTimeout) {
  return std::max(std::chrono::milliseconds{0}, closeTimeout - kCloseMargin);
}

// The stream of an rtmps session; the context outlives the stream that uses it.
class TlsByteStream final : public IByteStream {
 public:
  TlsByteStream(std::shared_ptr<asio::ssl::context> context, std::unique_ptr<TlsStream> stream)
      : context_(std::move(context)), stream_(std::move(stream)) {}
  asio::any_io_executor executor() override { return stream_->get_executor(); }
  void AsyncReadSome(std::span<uint8_t> buffer, Handler handler) override {
    stream_->async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(handler));
  }
  void AsyncWriteAll(std::span<const uint8_t> data, Handler handler) override {
    asio::async_write(*stream_, asio::buffer(data.data(), data.size()), std::move(handler));
  }
  void Close() override {
    // No close_notify: the session is over either way, and the peer may no longer read.
    std::error_code ignored;
    stream_->lowest_layer().shutdown(TcpSocket::shutdown_both, ignored);
    stream_->lowest_layer().close(ignored);
  }

 private:
  std::shared_ptr<asio::ssl::context> context_;
  std::unique_ptr<TlsStream> stream_;
};

std::unique_ptr<IByteStream> ToByteStream(ConnectedStream stream) {
  if (stream.tls) return std::make_unique<TlsByteStream>(std::move(stream.tlsContext), std::move(stream.tls));
  return std::make_unique<SocketByteStream<TcpSocket>>(std::move(*stream.socket));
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
      throughProxy_(ProxyRoad(useProxy)),
      network_(NetworkThread::Start("RTMPClient-" + std::to_string(nextClientNumber++))) {
  setProtocol(std::string(transport_.scheme));
  QlnLogger::GetLogger(transport_.logName)
      ->debug("{}, {}", transport_.title, throughProxy() ? "through the proxy" : "direct");
}

RTMPClient::~RTMPClient() {
  // The base's disconnect would reach the hooks of a half-destroyed object: close the session
  // directly (it holds us weakly, so it reports nothing more).
  shutdown([this] {
    if (auto session = getConnection()) session->Close();
  });
}

bool RTMPClient::ProxyRoad(bool useProxy) {
  return useProxy && PropertyStore::Get("proxyActive").has_value();
}

void RTMPClient::startConnector(const std::string& server, int32_t port) {
  ConnectOptions options;
  options.tls = transport_.tls;
  if (throughProxy_) options.proxy = ProxyAddress::FromProperties();
  options.preferredAuthMethods = settings_.preferredAuthMethods;
  options.ntlmContextFactory = settings_.ntlmContextFactory;
  options.connectTimeout = kConnectTimeout;

  // The failure report can close and drop this client on the network thread while we still
  // wait here; the connector's strand and sockets must not outlive the io_context they use, so
  // the thread object is held until the connector below is gone.
  const std::shared_ptr<NetworkThread> network = network_;
  std::shared_ptr<SocketConnector> connector = SocketConnector::Create(network->io());
  std::shared_ptr<SocketConnector> replaced;
  {
    std::lock_guard lock(connectorMutex_);
    if (disconnected_) throw std::logic_error("RTMP client already disconnected");
    replaced = std::exchange(connector_, connector);
  }
  if (replaced) replaced->Stop();
  std::weak_ptr<BaseRTMPClientHandler> weak = weak_from_this();
  connector->Start(server, port, std::move(options),
                   [weak](std::exception_ptr failure, ConnectedStream stream) {
                     auto self = std::static_pointer_cast<RTMPClient>(weak.lock());
                     if (self) self->connectCompleted(failure, std::move(stream));
                   });
  if (!connector->WaitForCompletion(CONNECTOR_WORKER_TIMEOUT)) {
    Log()->debug("Connect to {}:{} still running after {} ms", server, port,
                 CONNECTOR_WORKER_TIMEOUT.count());
  }
}

void RTMPClient::connectCompleted(std::exception_ptr failure, ConnectedStream stream) {
  if (failure) return connectFailed(failure);
  std::lock_guard lock(connectorMutex_);
  // A disconnect that came first wins: the stream closes unused.
  if (disconnected_) return;
  Attach(std::make_shared<KeeperBoundStream<NetworkThread>>(network_, ToByteStream(std::move(stream))),
         settings_.makeHandshake(handshakeType()));
}

void RTMPClient::connectFailed(std::exception_ptr failure) {
  if (transport_.warnOnConnectFailure) {
    Logger log = QlnLogger::GetLogger(transport_.logName);
    log->warn("Exception caught {}", Message(failure));
    if (log->should_log(spdlog::level::debug)) {
      log->error("Exception detail {}", QlnLogger::GetStrStackTrace(failure));
    }
  }
  Log()->debug("Connect failed: {}", QlnLogger::GetStrStackTrace(failure));
  handleException(failure);
}

void RTMPClient::disconnect() {
  shutdown([this] { BaseRTMPClientHandler::disconnect(); });
}

void RTMPClient::closeSession(RtmpSession& session) {
  session.Close(RtmpSession::CloseMode::AfterQueuedWrites, FlushBound(settings_.closeTimeout));
}

void RTMPClient::shutdown(const std::function<void()>& close) {
  std::shared_ptr<SocketConnector> connector;
  bool first = false;
  {
    std::lock_guard lock(connectorMutex_);
    first = !std::exchange(disconnected_, true);
    connector = connector_;
  }
  if (first) {
    if (connector) connector->Stop();
    close();
  }
  // The session's close runs on the network thread; waiting for it is the bounded wait for
  // the close. The session ends itself by the flush bound; the margin lets that close and its
  // connectionClosed run rather than the io_context being stopped under them. A repeated call
  // still joins: the first may have come from the network thread itself.
  network_->Stop(settings_.closeTimeout);
}

}  // namespace qln::rtmp
