#pragma once
// The "CONNECT" exchange with an HTTP proxy, without any I/O: it says what to send, takes
// what the proxy answered and says what to do next, until the proxy opens the tunnel or the
// exchange fails (ProxyTunnelError, or ProxyAuthException for authentication).
//
//   client                              proxy
//   CONNECT host:port HTTP/1.0   ---->
//                                <----  200 ...              tunnel open
//                                <----  407 Proxy-Authenticate: NTLM
//   CONNECT + NTLM negotiate     ---->
//                                <----  407 Proxy-Authenticate: NTLM <challenge>
//   CONNECT + NTLM authenticate  ---->
//                                <----  200 ...              tunnel open
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "logger/QlnLogger.h"
#include "net/transport/HttpNTLMAuthLogicHandler.h"
#include "net/transport/HttpProxyMessages.h"
#include "platform/INtlmContext.h"

namespace qln::rtmp {

// Authentication methods the client may take up when the proxy demands one.
enum class eProxyAuthMethod {
  NTLM,  // single sign-on with the current user's security context
};

// NTLM on Windows, where the user's own context exists; nothing elsewhere.
std::vector<eProxyAuthMethod> DefaultPreferredProxyAuthMethods();

struct ProxyTunnelSettings {
  std::string host;  // the media server as the proxy should resolve it
  int port = 0;
  std::vector<eProxyAuthMethod> preferredAuthMethods = DefaultPreferredProxyAuthMethods();
  NtlmContextFactory ntlmContextFactory = CreateCurrentUserNtlmContext;
};

class ProxyTunnelExchange {
 public:
  enum class eAction {
    Read,              // read more of the proxy's answer
    Send,              // send `request` on the same connection, then read
    ReconnectAndSend,  // the proxy closed the connection: open a new one, send `request`, read
    Open,              // the tunnel is open; the connection now carries the session's bytes
  };
  struct Next {
    eAction action = eAction::Read;
    std::string request;
  };

  explicit ProxyTunnelExchange(ProxyTunnelSettings settings);

  // The first "CONNECT", to send once the connection to the proxy is up.
  std::string FirstRequest();
  // Bytes read from the proxy.
  Next OnReceived(std::span<const char> data);
  // The proxy closed its side of the connection.
  // The connection broke (reset, or a write refused) before the answer: on a kept-alive
  // connection the proxy may close it at any moment, so the request goes again on a new one,
  // once; anything else is no retry (nullopt) and fails the attempt.
  std::optional<Next> OnConnectionLost();
  Next OnEndOfStream();

 private:
  enum class eState {
    AwaitingAnswer,  // a "CONNECT" is out; its answer is being read
    Open,            // the proxy answered with success
    Failed,          // the exchange failed; nothing more is accepted
  };

  Next OnAnswer(bool connectionClosed);
  Next SendAgain(bool connectionClosed);
  void ChooseAuthMethod(const HttpProxyResponse& response);
  template <typename F>
  Next Guarded(F&& step);

  Logger log_;
  ProxyTunnelSettings settings_;
  HttpProxyRequest request_;
  std::optional<HttpResponseReader> reader_;
  std::unique_ptr<HttpNTLMAuthLogicHandler> ntlm_;
  eState state_ = eState::AwaitingAnswer;
  // The request in flight went on a connection that already carried an answer; a proxy may
  // close such a connection without a word, and then the request goes once more on a new one.
  bool onReusedConnection_ = false;
};

}  // namespace qln::rtmp
