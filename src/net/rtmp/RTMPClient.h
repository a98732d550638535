#pragma once
// The RTMP client that reaches the media server over a TCP socket: directly, or through the
// HTTP proxy's "CONNECT" tunnel, with TLS on top for "rtmps". The scheme picks the layers and
// the handshake from the table of transports; the proxy road is fixed at construction. This
// class opens the stream and attaches the session to it.
//
//   caller thread                      network thread (one per client)
//   connect -> startConnector  ----->  SocketConnector: resolve, connect, [CONNECT + NTLM], [TLS]
//      waits <= 7000 ms                completion: Attach(stream, handshake 3 or 6) -> session
//                                        or handleException(failure)
//   disconnect: stop the connector, close the session, let the thread finish and join it
//
// Threads: each client owns one network thread, started by the constructor and joined by
// disconnect or the destructor. A disconnect may run on that thread itself (a listener that
// closes the connection from a network event): the thread then finishes its queued work, and the
// owner's next disconnect, or the destructor, joins it. So the client's owner calls disconnect
// on its own thread before letting go, and never leaves the last share to a network event.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/rtmp/BaseRTMPClientHandler.h"
#include "net/rtmp/NetworkThread.h"
#include "net/transport/SocketConnector.h"
#include "platform/INtlmContext.h"

namespace qln::rtmp {

// What a program run takes from the platform, and tests replace.
struct RTMPClientSettings {
  // Authentication methods to take up when the proxy demands one.
  std::vector<eProxyAuthMethod> preferredAuthMethods = DefaultPreferredProxyAuthMethods();
  platform::NtlmContextFactory ntlmContextFactory = platform::CreateCurrentUserNtlmContext;
  // The session's handshake of the given type (3 plain, 6 encrypted).
  std::function<std::unique_ptr<IClientHandshake>(uint8_t type)> makeHandshake =
      [](uint8_t type) { return MakeOutboundHandshake(type); };
  // How long disconnect waits for the close in all: the writes already queued (a last call, an
  // unpublish) go out first, for this long less a margin in which the closed session reports.
  std::chrono::milliseconds closeTimeout{7000};
};

// What a scheme names: the layers beneath the session and the handshake on top of them.
struct RtmpTransport {
  std::string_view scheme;  // as the connect log line shows it
  bool tls = false;         // TLS end to end with the media server
  uint8_t handshakeType = OutboundHandshake::kTypePlain;
  // The log that announces a client of this transport, and how it names the client.
  const char* logName = "";
  const char* title = "";
  // Connect failures are warnings here (a refused certificate), not just debug lines.
  bool warnOnConnectFailure = false;
};

class RTMPClient final : public BaseRTMPClientHandler {
 public:
  // How long the caller of connect waits for the outcome of the socket connect.
  static constexpr std::chrono::milliseconds CONNECTOR_WORKER_TIMEOUT = SocketConnector::CONNECTOR_WORKER_TIMEOUT;
  // The socket connector's own limit: a connect still unanswered then fails.
  static constexpr std::chrono::milliseconds kConnectTimeout{10000};

  using Settings = RTMPClientSettings;

  // The transport of a scheme ("rtmp", "rtmps", "rtmpe"); null for any other.
  static const RtmpTransport* FindTransport(std::string_view scheme);

  // useProxy: go through the proxy's tunnel when a proxy is active now ("proxyActive"); a proxy
  // that becomes active later is not used by this client. Throws std::invalid_argument for a
  // scheme without a transport.
  RTMPClient(std::string_view scheme, bool useProxy, Settings settings = {});
  ~RTMPClient() override;

  // Stops a connect still running, closes the session once the writes already queued are out
  // (at most the settings' closeTimeout in all), forgets the streams, and ends the network thread (joined,
  // unless this is that thread: then the close only starts, and a later call joins). The client
  // connects no more.
  void disconnect() override;

  // True when this client's sessions go through the proxy's tunnel (fixed at construction).
  bool throughProxy() const { return throughProxy_; }
  bool tls() const { return transport_.tls; }
  // Handshake type of this client's sessions: 3, or 6 for encrypted RTMP.
  uint8_t handshakeType() const { return transport_.handshakeType; }

  // The proxy road: asked for, and a proxy active ("proxyActive" set) right now.
  static bool ProxyRoad(bool useProxy);

 protected:
  // Opens the stream to server:port on the network thread and waits for the outcome at most
  // CONNECTOR_WORKER_TIMEOUT. A proxy road without a valid proxy address throws to the caller.
  void startConnector(const std::string& server, int32_t port) override;
  // Lets the queued writes go out before the socket closes.
  void closeSession(RtmpSession& session) override;

 private:
  // A connect that brought no session (socket, time-out, proxy, TLS): reported through
  // handleException, so that the connection can retry through a proxy. On the network thread.
  void connectFailed(std::exception_ptr failure);
  // The completion listener of the connect.
  void connectCompleted(std::exception_ptr failure, ConnectedStream stream);
  // Stops the connector and the session and lets the network thread go; `close` is the
  // base's disconnect, or a plain close when the object is being destroyed.
  void shutdown(const std::function<void()>& close);

  const RtmpTransport& transport_;
  const Settings settings_;
  const bool throughProxy_;  // the proxy's "CONNECT" tunnel first
  std::shared_ptr<NetworkThread> network_;

  std::mutex connectorMutex_;
  // Under connectorMutex_:
  std::shared_ptr<SocketConnector> connector_;
  bool disconnected_ = false;
};

}  // namespace qln::rtmp
