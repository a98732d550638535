#pragma once
// The socket transports: TCP to the media server, directly or through the proxy's "CONNECT"
// tunnel, with TLS on top for "rtmps". A stopped attempt still reports, with
// operation_aborted, so that its owner hears how the connect ended. The caller of a connect
// waits for the outcome (SocketConnector::CONNECTOR_WORKER_TIMEOUT at most), so that a refused
// connect comes back before connect returns.
#include <memory>
#include <string>
#include <vector>

#include "net/transport/SocketConnector.h"
#include "net/transport/StreamOpener.h"

namespace qln::rtmp {

class SocketOpener final : public IStreamOpener {
 public:
  SocketOpener(asio::io_context& io, std::string host, int port, ConnectOptions options);

  void Start(Opened opened) override;
  bool AwaitOutcome(std::chrono::milliseconds bound) override;
  void Stop() override;

 private:
  const std::string host_;
  const int port_;
  ConnectOptions options_;
  const std::shared_ptr<SocketConnector> connector_;
};

class SocketRoad final : public IStreamRoad {
 public:
  // useProxy: through the proxy's tunnel when a proxy is active now ("proxyActive"); its
  // address is read at each connect.
  SocketRoad(bool tls, bool useProxy, std::vector<eProxyAuthMethod> preferredAuthMethods,
             NtlmContextFactory ntlmContextFactory, std::chrono::milliseconds connectTimeout);

  // Asked for, and a proxy active ("proxyActive" set) right now.
  static bool ProxyActive(bool useProxy);

  bool throughProxy() const override { return throughProxy_; }
  // Throws std::invalid_argument on the proxy road without a valid proxy address.
  std::shared_ptr<IStreamOpener> Opener(asio::io_context& io, const std::string& host, int port) override;

 private:
  const bool throughProxy_;
  ConnectOptions options_;  // all but the proxy's address
};

}  // namespace qln::rtmp
