#pragma once
// The RTMP client whose session runs over the HTTP tunnel (RtmptTunnel), directly or through
// the discovered HTTP proxy. The session above it is the one of every other transport.
//
//   caller thread                      network thread (one per client)
//   connect -> startConnector  ----->  tunnel: POST /open/1 [NTLM rounds] -> session id
//      returns at once                 Attach(tunnel, simple handshake) -> session
//                                        or handleException(failure)
//   disconnect: the session's queued writes, the close request, then the thread ends
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "net/rtmp/BaseRTMPClientHandler.h"
#include "net/rtmp/NetworkThread.h"
#include "net/transport/RtmptTunnel.h"
#include "platform/INtlmContext.h"

namespace qln::rtmp {

struct RTMPTClientSettings {
  platform::NtlmContextFactory ntlmContextFactory = platform::CreateCurrentUserNtlmContext;
  // The tunnel's limits; its proxy is the client's own choice.
  RtmptSettings tunnel;
  // How long disconnect lets the queued writes and the close request go out, in all.
  std::chrono::milliseconds closeFlushTimeout{7000};
};

class RTMPTClient final : public BaseRTMPClientHandler {
 public:
  using Settings = RTMPTClientSettings;

  // useProxy: through the HTTP proxy of the process properties when "proxyActive",
  // "http.proxyHost" and "http.proxyPort" exist at construction. A proxy address that is not
  // valid then throws std::invalid_argument.
  explicit RTMPTClient(bool useProxy = false, Settings settings = {});
  ~RTMPTClient() override;

  void disconnect() override;
  bool throughProxy() const { return settings_.tunnel.proxy.has_value(); }

 protected:
  void startConnector(const std::string& server, int32_t port) override;
  void closeSession(RtmpSession& session) override;

 private:
  void opened(const std::shared_ptr<RtmptTunnel>& tunnel, std::exception_ptr failure);
  void shutdown(const std::function<void()>& close);

  Settings settings_;
  std::shared_ptr<NetworkThread> network_;

  std::mutex mutex_;
  // Under mutex_:
  std::shared_ptr<RtmptTunnel> tunnel_;  // the tunnel being opened
  bool disconnected_ = false;
};

}  // namespace qln::rtmp
