#include "net/rtmp/RTMPTClient.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "logger/QlnLogger.h"
#include "net/rtmp/RtmptHandshake.h"
#include "tools/PropertyStore.h"

namespace qln::rtmp {
namespace {

Logger& Log() {
  static Logger log = QlnLogger::GetLogger("RTMPTClient");
  return log;
}

std::atomic<int> nextClientNumber{1};

// Of the close's time, what the session's own end (its close, the tunnel's last requests and
// the report) is given after the queued writes had theirs.
constexpr std::chrono::milliseconds kCloseMargin{1000};

std::chrono::milliseconds FlushBound(std::chrono::milliseconds closeTimeout) {
  return std::max(std::chrono::milliseconds{0}, closeTimeout - kCloseMargin);
}

// The proxy of the process properties when all three are there now.
std::optional<ProxyAddress> ProxyOf(bool useProxy) {
  if (!useProxy) return std::nullopt;
  for (const char* key : {"proxyActive", "http.proxyHost", "http.proxyPort"}) {
    if (!PropertyStore::Get(key)) return std::nullopt;
  }
  return ProxyAddress::FromProperties();
}

}  // namespace

RTMPTClient::RTMPTClient(bool useProxy, Settings settings)
    : settings_(std::move(settings)),
      network_(NetworkThread::Start("RTMPTClient-" + std::to_string(nextClientNumber++))) {
  settings_.tunnel.proxy = ProxyOf(useProxy);
  settings_.tunnel.ntlmContextFactory = settings_.ntlmContextFactory;
  setProtocol("rtmpt");
  Log()->debug("RTMPT client, {}", throughProxy() ? "through the proxy" : "direct");
}

RTMPTClient::~RTMPTClient() {
  shutdown([this] {
    if (auto session = getConnection()) session->Close();
  });
}

void RTMPTClient::startConnector(const std::string& server, int32_t port) {
  if (server.empty() || port < 1 || port > 65535) {
    throw std::invalid_argument("Invalid server address " + server + ":" + std::to_string(port));
  }
  auto tunnel = RtmptTunnel::Create(network_->io(), server, port, settings_.tunnel);
  {
    std::lock_guard lock(mutex_);
    if (disconnected_) throw std::logic_error("RTMPT client already disconnected");
    if (tunnel_) tunnel_->Abort();
    tunnel_ = tunnel;
  }
  Log()->debug("Created connector {}:{}", server, port);
  std::weak_ptr<BaseRTMPClientHandler> weak = weak_from_this();
  tunnel->Open([weak, tunnel](std::exception_ptr failure) {
    if (auto self = std::static_pointer_cast<RTMPTClient>(weak.lock())) self->opened(tunnel, failure);
  });
}

void RTMPTClient::opened(const std::shared_ptr<RtmptTunnel>& tunnel, std::exception_ptr failure) {
  {
    std::lock_guard lock(mutex_);
    // A disconnect, or a newer attempt, came first: this tunnel is no longer wanted.
    if (disconnected_ || tunnel_ != tunnel) return;
    tunnel_.reset();
    if (!failure) {
      Log()->debug("Handshake 1st phase");
      Attach(std::make_shared<KeeperBoundStream<NetworkThread>>(network_, tunnel),
             std::make_unique<RtmptHandshake>());
      return;
    }
  }
  handleException(failure);
}

void RTMPTClient::disconnect() {
  shutdown([this] { BaseRTMPClientHandler::disconnect(); });
}

void RTMPTClient::closeSession(RtmpSession& session) {
  session.Close(RtmpSession::CloseMode::AfterQueuedWrites, FlushBound(settings_.closeFlushTimeout));
}

void RTMPTClient::shutdown(const std::function<void()>& close) {
  std::shared_ptr<RtmptTunnel> opening;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !std::exchange(disconnected_, true);
    opening = std::move(tunnel_);
  }
  if (first) {
    if (opening) opening->Abort();
    close();
  }
  // The session's writes, then the tunnel's last send and its close request, within the close's
  // time in all: a server that no longer answers must not hold the program's close for longer.
  // A repeated call still joins: the first may have come from the network thread itself.
  network_->Stop(settings_.closeFlushTimeout);
}

}  // namespace qln::rtmp
