#pragma once
// The RTMP client: a session over the transport its scheme names in the table of transports.
// The opener reaches the media server over a TCP socket (directly, or through the HTTP proxy's
// "CONNECT" tunnel, with TLS on top for "rtmps") or over the HTTP tunnel "rtmpt" (directly or
// through the proxy); the handshake on top is the digest one, the encrypted one ("rtmpe") or the
// tunnel's simple one. The proxy road is fixed at construction.
//
//   caller thread                      network thread (one per client)
//   connect -> startConnector  ----->  opener: resolve, connect, [CONNECT + NTLM], [TLS]
//      socket: waits <= 7000 ms                or POST /open/1 [NTLM rounds] -> session id
//      tunnel: returns at once         completion: Attach(stream, handshake) -> session
//                                        or handleException(failure)
//   disconnect: stop the opener, close the session, let the thread finish and join it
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
#include "net/transport/RtmptTunnel.h"
#include "net/transport/SocketConnector.h"
#include "net/transport/StreamOpener.h"
#include "platform/INtlmContext.h"

namespace qln::rtmp {

// What a program run takes from the platform, and tests replace.
struct RTMPClientSettings {
  // Authentication methods to take up when the proxy demands one of the socket transports.
  std::vector<eProxyAuthMethod> preferredAuthMethods = DefaultPreferredProxyAuthMethods();
  NtlmContextFactory ntlmContextFactory = CreateCurrentUserNtlmContext;
  // The session's handshake of the given type (3 plain, 6 encrypted) on the socket transports.
  std::function<std::unique_ptr<IClientHandshake>(uint8_t type)> makeHandshake =
      [](uint8_t type) { return MakeOutboundHandshake(type); };
  // The HTTP tunnel's limits; its proxy is the client's own choice.
  RtmptSettings tunnel;
  // How long disconnect waits for the close in all: the writes already queued (a last call, an
  // unpublish; on the tunnel, then its close request) go out first, for this long less a margin
  // in which the closed session reports.
  std::chrono::milliseconds closeTimeout{7000};
};

// The roads to the media server.
enum class eOpener {
  Socket,      // TCP, through the proxy's "CONNECT" tunnel on the proxy road
  Tls,         // the same with TLS end to end with the media server
  HttpTunnel,  // RTMP in HTTP requests, sent to the proxy on the proxy road
};

// The handshakes on top of them.
enum class eHandshake {
  Digest,     // type 3, with the digests
  Encrypted,  // type 6; RC4 on every byte after it
  Simple,     // type 3 without digests, the HTTP tunnel's
};

// What a scheme names.
struct RtmpTransport {
  std::string_view scheme;  // as the connect log line shows it
  eOpener opener = eOpener::Socket;
  eHandshake handshake = eHandshake::Digest;
  // The client's log (its network threads are named after it too) and how its errors name it.
  const char* logName = "RTMPClient";
  const char* noun = "RTMP client";
  // The log that announces a new client, and how it titles it ("RTMP client, direct").
  const char* announcedBy = "";
  const char* title = "";
  // How a connect that brought no session is noted before it is reported: not at all, as a
  // debug line, or as a warning as well (a refused certificate).
  enum class eFailureNote { None, Debug, Warning } failureNote = eFailureNote::Debug;
  // Whether the failure of an attempt that a disconnect or a newer attempt has overtaken is
  // still reported (a socket connector's abort is), or dropped.
  bool reportsOvertakenFailures = true;
};

class RTMPClient final : public BaseRTMPClientHandler {
 public:
  // How long the caller of connect waits for the outcome of a socket connect.
  static constexpr std::chrono::milliseconds CONNECTOR_WORKER_TIMEOUT = SocketConnector::CONNECTOR_WORKER_TIMEOUT;
  // The socket connector's own limit: a connect still unanswered then fails.
  static constexpr std::chrono::milliseconds kConnectTimeout{10000};

  using Settings = RTMPClientSettings;

  // The transport of a scheme ("rtmp", "rtmps", "rtmpe", "rtmpt"); null for any other.
  static const RtmpTransport* FindTransport(std::string_view scheme);

  // useProxy: take the proxy road when a proxy is there now; one that comes later is not used
  // by this client. The socket transports need "proxyActive" and read the proxy's address at
  // each connect; the HTTP tunnel needs "proxyActive", "http.proxyHost" and "http.proxyPort",
  // and throws std::invalid_argument here when that address is not valid. Throws
  // std::invalid_argument for a scheme without a transport.
  RTMPClient(std::string_view scheme, bool useProxy, Settings settings = {});
  ~RTMPClient() override;

  // Stops a connect still running, closes the session once the writes already queued are out
  // (at most the settings' closeTimeout in all), forgets the streams, and ends the network thread (joined,
  // unless this is that thread: then the close only starts, and a later call joins). The client
  // connects no more.
  void disconnect() override;

  // True when this client's sessions take the proxy road (fixed at construction).
  bool throughProxy() const { return road_->throughProxy(); }
  bool tls() const { return transport_.opener == eOpener::Tls; }
  // Handshake type of this client's sessions: 3, or 6 for encrypted RTMP.
  uint8_t handshakeType() const;

 protected:
  // Opens the stream to server:port on the network thread; on a socket, waits for the outcome
  // at most CONNECTOR_WORKER_TIMEOUT. A proxy road without a valid proxy address throws to the
  // caller.
  void startConnector(const std::string& server, int32_t port) override;
  // Lets the queued writes go out before the stream closes.
  void closeSession(RtmpSession& session) override;

 private:
  std::unique_ptr<IClientHandshake> makeHandshake() const;
  // The completion of an opener: a session on the stream, unless a disconnect or a newer
  // attempt came first.
  void opened(const std::shared_ptr<IStreamOpener>& opener, std::exception_ptr failure,
              std::shared_ptr<IByteStream> stream);
  // A connect that brought no session (socket, time-out, proxy, TLS, tunnel): reported through
  // handleException, so that the connection can retry through a proxy. On the network thread.
  void connectFailed(std::exception_ptr failure);
  // Stops the opener and the session and lets the network thread go; `close` is the
  // base's disconnect, or a plain close when the object is being destroyed.
  void shutdown(const std::function<void()>& close);

  const RtmpTransport& transport_;
  const Settings settings_;
  const std::shared_ptr<NetworkThread> network_;
  const std::unique_ptr<IStreamRoad> road_;

  std::mutex openerMutex_;
  // Under openerMutex_:
  std::shared_ptr<IStreamOpener> opener_;  // the attempt under way
  bool disconnected_ = false;
};

}  // namespace qln::rtmp
