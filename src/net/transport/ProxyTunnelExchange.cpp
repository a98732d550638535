/*
 * Drives the CONNECT dialogue with a proxy as a state machine whose caller does the network work.
 * The caller sends FirstRequest, feeds what it reads to OnReceived and carries out the returned
 * action; an end of stream goes to OnEndOfStream, a broken connection to OnConnectionLost. Answers
 * meet in OnAnswer, which opens the tunnel, fails, or turns a 407 into the next request. The
 * request object is kept between rounds, so its headers carry over from one to the next.
 */
#include "net/transport/ProxyTunnelExchange.h"

#include <algorithm>

#include "logger/LogText.h"
#include "net/transport/UserAgent.h"
#include "settings/Options.h"

namespace qln::rtmp {
namespace {

// The proxy's offers as a list text: "[Basic realm="x", Digest ...]".
std::string FormatOffers(const std::vector<std::string>& offers) {
  std::string text = "[";
  for (size_t i = 0; i < offers.size(); ++i) text += (i ? ", " : "") + offers[i];
  return text + "]";
}

bool IsSuccess(int statusCode) { return statusCode / 100 == 2; }

constexpr int kProxyAuthenticationRequired = 407;

}  // namespace

// An empty list means that a 407 ends the exchange with ProxyAuthException.
std::vector<eProxyAuthMethod> DefaultPreferredProxyAuthMethods() {
  if (Options::IsWindows()) return {eProxyAuthMethod::NTLM};
  return {};
}

// request_ reads the member settings_, already filled by then because it is declared before
// request_.
ProxyTunnelExchange::ProxyTunnelExchange(ProxyTunnelSettings settings)
    : log_(QlnLogger::GetLogger("ProxyTunnelExchange")),
      settings_(std::move(settings)),
      request_(settings_.host, settings_.port) {}

std::string ProxyTunnelExchange::FirstRequest() {
  request_ = HttpProxyRequest(settings_.host, settings_.port);
  request_.SetHeader("User-Agent", std::string(UserAgent));
  // Asked for on the first request too, so that an authentication demand keeps the connection.
  request_.SetHeader("Keep-Alive", "300");
  request_.SetHeader("Proxy-Connection", "keep-Alive");
  reader_.emplace();
  state_ = eState::AwaitingAnswer;
  onReusedConnection_ = false;
  return request_.ToHttpString();
}

// Any exception leaves the exchange in Failed, after which the state check turns further answers
// away.
template <typename F>
ProxyTunnelExchange::Next ProxyTunnelExchange::Guarded(F&& step) {
  try {
    if (state_ != eState::AwaitingAnswer || !reader_) {
      throw ProxyTunnelError("Proxy tunnel exchange is not awaiting an answer");
    }
    return step();
  } catch (...) {
    state_ = eState::Failed;
    throw;
  }
}

ProxyTunnelExchange::Next ProxyTunnelExchange::OnReceived(std::span<const char> data) {
  return Guarded([&] {
    const size_t used = reader_->Feed(data);
    if (reader_->HeadComplete()) {
      const int code = reader_->Response().statusCode;
      if (!IsSuccess(code) && code != kProxyAuthenticationRequired) {
        // No need to read the body of a refusal.
        return OnAnswer(false);
      }
    }
    // A 407 is read to the end of its body, since the next request may go out on the same
    // connection and its answer must be read from its first byte.
    if (!reader_->Complete()) return Next{eAction::Read, {}};
    if (used < data.size()) {
      // The session speaks first in the tunnel, and one request gets one answer: anything
      // more is not from a proxy we can trust with the session.
      throw ProxyTunnelError("Proxy sent unexpected data after its answer");
    }
    return OnAnswer(false);
  });
}

std::optional<ProxyTunnelExchange::Next> ProxyTunnelExchange::OnConnectionLost() {
  // Nothing is retried once a byte of the answer is in. Clearing the flag below limits the retry
  // to one, and the unused reader serves the second try.
  if (!onReusedConnection_ || reader_->Started()) return std::nullopt;
  log_->debug("Proxy closed the connection before answering; sending again on a new one");
  onReusedConnection_ = false;
  return Next{eAction::ReconnectAndSend, request_.ToHttpString()};
}

ProxyTunnelExchange::Next ProxyTunnelExchange::OnEndOfStream() {
  return Guarded([&] {
    if (auto retry = OnConnectionLost()) return *retry;
    reader_->OnEndOfStream();
    return OnAnswer(true);
  });
}

ProxyTunnelExchange::Next ProxyTunnelExchange::OnAnswer(bool connectionClosed) {
  const HttpProxyResponse& response = reader_->Response();
  log_->debug("Proxy answer: {}", ForLog(response.statusLine));
  if (IsSuccess(response.statusCode)) {
    state_ = eState::Open;
    return Next{eAction::Open, {}};
  }
  if (response.statusCode != kProxyAuthenticationRequired) {
    throw ProxyTunnelError("Proxy refused the tunnel (" + response.statusLine + ")");
  }
  // Picked at the first 407 only: later rounds go on with the same handler, which holds the
  // handshake's progress.
  if (!ntlm_) ChooseAuthMethod(response);
  ntlm_->handleResponse(response);
  ntlm_->doHandshake(request_);
  // response points into reader_, so all that is needed from it is taken before emplace replaces
  // the reader.
  const bool reconnect = connectionClosed || reader_->BodyEndedWithClose() || !response.KeepsConnection();
  reader_.emplace();
  onReusedConnection_ = !reconnect;
  return Next{reconnect ? eAction::ReconnectAndSend : eAction::Send, request_.ToHttpString()};
}

void ProxyTunnelExchange::ChooseAuthMethod(const HttpProxyResponse& response) {
  const auto& preferred = settings_.preferredAuthMethods;
  const bool ntlmPreferred =
      std::find(preferred.begin(), preferred.end(), eProxyAuthMethod::NTLM) != preferred.end();
  if (ntlmPreferred && HttpNTLMAuthLogicHandler::getNTLMHeader(response)) {
    ntlm_ = std::make_unique<HttpNTLMAuthLogicHandler>(settings_.ntlmContextFactory);
    return;
  }
  throw ProxyAuthException("Unknown authentication mechanism(s): " +
                           FormatOffers(response.Values("Proxy-Authenticate")));
}

}  // namespace qln::rtmp
