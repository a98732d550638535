#pragma once
// Answers a proxy's NTLM demand with the current user's security context, so the user types
// no password. Driven by the tunnel exchange: each 407 answer goes to handleResponse, then
// doHandshake adds the next token to the "CONNECT" that is sent again.
//
//   step 0  created; the context already holds the negotiate (type 1) token
//   step 1  negotiate token sent, or the first 407 already carried a challenge
//   step 2  the proxy's challenge (type 2) stored
//   step 3  authenticate (type 3) token sent; another 407 means the proxy refused it
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logger/QlnLogger.h"
#include "net/transport/HttpProxyMessages.h"
#include "platform/INtlmContext.h"

namespace qln::rtmp {

class HttpNTLMAuthLogicHandler {
 public:
  // Obtains the context at once; a context the platform cannot give fails as ProxyAuthException.
  explicit HttpNTLMAuthLogicHandler(const NtlmContextFactory& contextFactory);

  // Adds the next token to the request, which the caller then sends.
  void doHandshake(HttpProxyRequest& request);
  // The next "Proxy-Authorization" value ("NTLM " and the token in Base64), for a request of
  // another kind than "CONNECT" (the HTTP tunnel's). Throws ProxyAuthException.
  std::string NextAuthorization();
  // Takes the proxy's 407 answer. Throws ProxyAuthException.
  void handleResponse(const HttpProxyResponse& response);

  // The NTLM offer of the first "Proxy-Authenticate" value that has one, among the schemes it
  // lists: "NTLM", or "NTLM " and the proxy's challenge.
  static std::optional<std::string> getNTLMHeader(const HttpProxyResponse& response);

  int step() const { return step_; }

 private:
  static void AddKeepAliveHeaders(HttpProxyRequest& request);
  void StoreChallenge(const std::string& header);

  Logger log_;
  std::unique_ptr<INtlmContext> u_;
  std::optional<std::vector<uint8_t>> challengePacket_;
  int step_ = 0;
};

}  // namespace qln::rtmp
