#pragma once
// The HTTP-tunnelled transport "rtmpt": the open request of an RtmptTunnel, directly or through
// the proxy. Its caller does not wait for the outcome, and a stopped attempt (a disconnect, or
// a newer attempt) reports nothing more.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "logger/QlnLogger.h"
#include "net/transport/RtmptTunnel.h"
#include "net/transport/StreamOpener.h"

namespace qln::rtmp {

class HttpTunnelOpener final : public IStreamOpener {
 public:
  // Throws std::invalid_argument for an address that is not valid. `log` is the owner's.
  HttpTunnelOpener(asio::io_context& io, const std::string& host, int port, RtmptSettings settings, Logger log);

  void Start(Opened opened) override;
  bool AwaitOutcome(std::chrono::milliseconds) override { return true; }
  void Stop() override;

 private:
  const std::string target_;
  const std::shared_ptr<RtmptTunnel> tunnel_;
  const Logger log_;
  // Shared with the open's completion, which may come after the opener is gone.
  const std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

class HttpTunnelRoad final : public IStreamRoad {
 public:
  // useProxy: through the HTTP proxy of the process properties when "proxyActive",
  // "http.proxyHost" and "http.proxyPort" exist now. A proxy address that is not valid then
  // throws std::invalid_argument. `settings` has no proxy yet; `log` is the owner's.
  HttpTunnelRoad(bool useProxy, RtmptSettings settings, Logger log);

  bool throughProxy() const override { return settings_.proxy.has_value(); }
  std::shared_ptr<IStreamOpener> Opener(asio::io_context& io, const std::string& host, int port) override;

 private:
  RtmptSettings settings_;
  const Logger log_;
};

}  // namespace qln::rtmp
