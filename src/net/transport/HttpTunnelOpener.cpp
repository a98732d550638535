#include "net/transport/HttpTunnelOpener.h"

#include <stdexcept>

#include "tools/PropertyStore.h"

namespace qln::rtmp {
namespace {

const std::string& ValidAddress(const std::string& host, int port) {
  if (host.empty() || port < 1 || port > 65535) {
    throw std::invalid_argument("Invalid server address " + host + ":" + std::to_string(port));
  }
  return host;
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

HttpTunnelOpener::HttpTunnelOpener(asio::io_context& io, const std::string& host, int port,
                                   RtmptSettings settings, Logger log)
    : target_(ValidAddress(host, port) + ":" + std::to_string(port)),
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
