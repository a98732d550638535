#include "net/transport/HttpTunnelOpener.h"

#include <stdexcept>

namespace qln::rtmp {
namespace {

const std::string& ValidAddress(const std::string& host, int port) {
  if (host.empty() || port < 1 || port > 65535) {
    throw std::invalid_argument("Invalid server address " + host + ":" + std::to_string(port));
  }
  return host;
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

}  // namespace qln::rtmp
