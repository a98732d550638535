#include "net/transport/HttpNTLMAuthLogicHandler.h"

#include "tools/Base64.h"
#include "tools/JavaText.h"

namespace qln::rtmp {
namespace {

constexpr std::string_view kScheme = "NTLM";
constexpr size_t kSchemeWithSpace = 5;  // "NTLM "

}  // namespace

HttpNTLMAuthLogicHandler::HttpNTLMAuthLogicHandler(const NtlmContextFactory& contextFactory)
    : log_(QlnLogger::GetLogger("HttpNTLMAuthLogicHandler")) {
  try {
    u_ = contextFactory();
  } catch (const std::exception& e) {
    throw ProxyAuthException(std::string("Unable to obtain the NTLM security context: ") + e.what());
  }
  if (!u_) throw ProxyAuthException("Unable to obtain the NTLM security context");
}

void HttpNTLMAuthLogicHandler::AddKeepAliveHeaders(HttpProxyRequest& request) {
  // NTLM authenticates the connection, not the request: the proxy must keep it open.
  request.SetHeader("Keep-Alive", "300");
  request.SetHeader("Proxy-Connection", "keep-Alive");
}

void HttpNTLMAuthLogicHandler::doHandshake(HttpProxyRequest& request) {
  request.SetHeader("Proxy-Authorization", NextAuthorization());
  AddKeepAliveHeaders(request);
}

std::string HttpNTLMAuthLogicHandler::NextAuthorization() {
  if (step_ == 0) {
    log_->debug(" doHandshake()");
    log_->debug("  sending NTLM negotiation packet");
    step_ = 1;
    return "NTLM " + base64::Encode(u_->InitialToken());
  }
  if (!challengePacket_) throw ProxyAuthException("NTLM Challenge packet not received");
  log_->debug("  sending NTLM challenge response");
  std::vector<uint8_t> token;
  try {
    token = u_->RespondToChallenge(*challengePacket_);
  } catch (const std::exception& e) {
    throw ProxyAuthException(std::string("NTLM challenge response failed: ") + e.what());
  }
  challengePacket_.reset();
  u_.reset();
  step_ = 3;
  return "NTLM " + base64::Encode(token);
}

void HttpNTLMAuthLogicHandler::handleResponse(const HttpProxyResponse& response) {
  if (step_ == 0) {
    // Some proxies send their challenge with the first demand already.
    const std::optional<std::string> header = getNTLMHeader(response);
    if (header && header->size() >= kSchemeWithSpace) {
      step_ = 1;
      StoreChallenge(*header);
    }
    return;
  }
  if (step_ == 1) {
    const std::optional<std::string> header = getNTLMHeader(response);
    if (!header || header->size() < kSchemeWithSpace) {
      throw ProxyAuthException("Unexpected error while reading server challenge !");
    }
    StoreChallenge(*header);
    return;
  }
  throw ProxyAuthException("Received unexpected response code (" + response.statusLine + ").");
}

void HttpNTLMAuthLogicHandler::StoreChallenge(const std::string& header) {
  std::optional<std::vector<uint8_t>> packet =
      base64::Decode(std::string_view(header).substr(kSchemeWithSpace));
  if (!packet) throw ProxyAuthException("Unable to decode the base64 encoded NTLM challenge");
  challengePacket_ = std::move(packet);
  step_ = 2;
}

std::optional<std::string> HttpNTLMAuthLogicHandler::getNTLMHeader(const HttpProxyResponse& response) {
  for (const std::string& value : response.Values("Proxy-Authenticate")) {
    // One header may offer several schemes ("Negotiate, NTLM"); scheme names ignore case. An
    // NTLM token is Base64, so a comma never falls inside one.
    for (const std::string& part : jtext::Split(value, ",")) {
      const std::string_view offer = jtext::Trim(part);
      const std::string scheme = jtext::ToLowerAscii(offer.substr(0, offer.find(' ')));
      if (scheme != "ntlm") continue;
      const std::string_view token = jtext::Trim(offer.substr(kScheme.size()));
      return token.empty() ? std::string(kScheme) : std::string(kScheme) + " " + std::string(token);
    }
  }
  return std::nullopt;
}

}  // namespace qln::rtmp
