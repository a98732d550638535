/*
 * Opens an RTMPT tunnel as one attempt to connect and passes the outcome to a callback. The road
 * settles the proxy question once, when it is built, and gives every opener it makes a copy of
 * those settings. Each opener holds one tunnel, started by Start and given up by Stop.
 */
#include "net/transport/HttpTunnelOpener.h"

#include "net/transport/SocketConnector.h"
#include "tools/PropertyStore.h"

namespace qln::rtmp {
namespace {

std::string TargetOf(const std::string& host, int port) {
  CheckServerAddress(host, port);
  return host + ":" + std::to_string(port);
}

// The proxy of the process properties when all three are there now.
std::optional<ProxyAddress> ProxyOf(bool useProxy) {
  if (!useProxy) return std::nullopt;
  // Only presence counts here: a proxyActive of any value lets the loop go on.
  for (const char* key : {"proxyActive", "http.proxyHost", "http.proxyPort"}) {
    if (!PropertyStore::Get(key)) return std::nullopt;
  }
  return ProxyAddress::FromProperties();
}

}  // namespace

HttpTunnelOpener::HttpTunnelOpener(asio::io_context& io, const std::string& host, int port,
                                   RtmptSettings settings, Logger log)
    : target_(TargetOf(host, port)),
      tunnel_(RtmptTunnel::Create(io, host, port, std::move(settings))),
      log_(std::move(log)) {}

void HttpTunnelOpener::Start(Opened opened) {
  log_->debug("Created connector {}", target_);
  tunnel_->Open([tunnel = tunnel_, stopped = stopped_, opened = std::move(opened)](std::exception_ptr failure) {
    if (*stopped) return;
    opened(failure, failure ? nullptr : tunnel);
  });
}

void HttpTunnelOpener::Stop() {
  *stopped_ = true;
  // The flag is up before the abort: Abort fails an open still under way, and with the flag set
  // that failure is not reported.
  tunnel_->Abort();
}

HttpTunnelRoad::HttpTunnelRoad(bool useProxy, RtmptSettings settings, Logger log)
    : settings_(std::move(settings)), log_(std::move(log)) {
  settings_.proxy = ProxyOf(useProxy);
}

std::shared_ptr<IStreamOpener> HttpTunnelRoad::Opener(asio::io_context& io, const std::string& host, int port) {
  return std::make_shared<HttpTunnelOpener>(io, host, port, settings_, log_);
}

}  // namespace qln::rtmp
