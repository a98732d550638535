/*
 * Checks the proxy handshake that opens a CONNECT tunnel by feeding a ProxyTunnelExchange scripted
 * proxy answers as plain text, with no socket involved. The exchange tests take the first request
 * before any answer goes in, then act on the returned action: read more, send, reconnect and send,
 * or open. Failures come out as exceptions, ProxyAuthException for the authentication and
 * ProxyTunnelError for the tunnel itself. The fake NTLM contexts write into a record that the
 * fixture shares with them, so a test can see how many were created and which challenges reached
 * them. One further test reads the NTLM offer straight from response headers, without an exchange.
 */
#include "net/transport/ProxyTunnelExchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/transport/HttpNTLMAuthLogicHandler.h"
#include "support/fakes/FakeNtlmContext.h"
#include "tools/Base64.h"

namespace qln::rtmp {
namespace {

using eAction = ProxyTunnelExchange::eAction;
using test::FakeNtlmContext;
using ::testing::HasSubstr;

// The exact bytes of the request sent before any demand. Later requests are checked by substring
// instead, because they also carry a Proxy-Authorization header.
const std::string kFirstRequest =
    "CONNECT media.example:1935 HTTP/1.0\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Win32; Quillon)\r\n"
    "Keep-Alive: 300\r\nProxy-Connection: keep-Alive\r\n\r\n";

// An empty `authenticate` leaves the header out altogether. `extra` is inserted as it stands, so
// it must hold whole header lines, each with its own line end. The body is complete and its length
// declared (19 bytes), so one Receive delivers the whole answer.
std::string Answer407(const std::string& authenticate, const std::string& extra = {}) {
  const std::string body = "<html>denied</html>";
  return "HTTP/1.1 407 Proxy Authentication Required\r\n" +
         (authenticate.empty() ? "" : "Proxy-Authenticate: " + authenticate + "\r\n") + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ChallengeHeader() { return "NTLM " + base64::Encode(FakeNtlmContext::Challenge()); }

// Gives the header's value, such as "NTLM " and a base64 token, or an empty string if the header
// is missing. The 21 is the length of "Proxy-Authorization: ". Callers that then take substr(5)
// get std::out_of_range on the empty string.
std::string ProxyAuthorization(const std::string& request) {
  const size_t at = request.find("Proxy-Authorization: ");
  if (at == std::string::npos) return {};
  const size_t end = request.find("\r\n", at);
  return request.substr(at + 21, end - at - 21);
}

struct ExchangeFixture : ::testing::Test {
  // Shared with the factory that Make passes on, so it outlives the contexts. It is new for each
  // test but adds up over several exchanges within one.
  std::shared_ptr<FakeNtlmContext::Record> record = std::make_shared<FakeNtlmContext::Record>();

  // An empty list makes an exchange that may take up no authentication method.
  ProxyTunnelExchange Make(std::vector<eProxyAuthMethod> preferred = {eProxyAuthMethod::NTLM}) {
    return ProxyTunnelExchange(ProxyTunnelSettings{
        "media.example", 1935, std::move(preferred), FakeNtlmContext::Factory("QLNDOM", "alice", record)});
  }

  static ProxyTunnelExchange::Next Receive(ProxyTunnelExchange& exchange, const std::string& text) {
    return exchange.OnReceived(std::span<const char>(text.data(), text.size()));
  }

  // Runs the exchange to its third answer and returns the message of the failure, if any.
  std::string FailureOf(const std::vector<std::string>& answers) {
    ProxyTunnelExchange exchange = Make();
    exchange.FirstRequest();
    try {
      // The first answer that throws ends the loop. Only ProxyAuthException is turned into text;
      // another exception type escapes and fails the test.
      for (const std::string& answer : answers) Receive(exchange, answer);
    } catch (const ProxyAuthException& e) {
      return e.what();
    }
    // No case expects this text, so an exchange that does not fail shows up as a mismatch.
    return "(no failure)";
  }
};

TEST_F(ExchangeFixture, OpenProxyOpensAtOnce) {
  ProxyTunnelExchange exchange = Make();
  EXPECT_EQ(exchange.FirstRequest(), kFirstRequest);
  // The split falls inside the status line: the exchange must keep the first piece and join the
  // second to it before it can judge the answer.
  EXPECT_EQ(Receive(exchange, "HTTP/1.1 200 Conn").action, eAction::Read);
  EXPECT_EQ(Receive(exchange, "ection established\r\n\r\n").action, eAction::Open);
  EXPECT_EQ(record->created, 0);
}

TEST_F(ExchangeFixture, NtlmNegotiateChallengeAuthenticate) {
  ProxyTunnelExchange exchange = Make();
  exchange.FirstRequest();

  // Basic is offered in a second header of the same name, and NTLM must still be the one chosen.
  const auto negotiate = Receive(exchange, Answer407("NTLM", "Proxy-Authenticate: Basic realm=\"r\"\r\n"));
  ASSERT_EQ(negotiate.action, eAction::Send);
  EXPECT_THAT(negotiate.request, HasSubstr("CONNECT media.example:1935 HTTP/1.0\r\n"));
  EXPECT_THAT(negotiate.request, HasSubstr("Keep-Alive: 300\r\n"));
  EXPECT_THAT(negotiate.request, HasSubstr("Proxy-Connection: keep-Alive\r\n"));
  // substr(5) drops the "NTLM " prefix, leaving the base64 token.
  const auto type1 = base64::Decode(ProxyAuthorization(negotiate.request).substr(5));
  ASSERT_TRUE(type1);
  // The expected token comes from a separate fake with the same domain and user.
  EXPECT_EQ(*type1, FakeNtlmContext("QLNDOM", "alice", nullptr).InitialToken());
  EXPECT_EQ(ProxyAuthorization(negotiate.request).substr(0, 5), "NTLM ");

  const auto authenticate = Receive(exchange, Answer407(ChallengeHeader()));
  ASSERT_EQ(authenticate.action, eAction::Send);
  const auto type3 = base64::Decode(ProxyAuthorization(authenticate.request).substr(5));
  ASSERT_TRUE(type3);
  // An NTLM message starts with an 8-byte signature followed by its little-endian type, so byte 8
  // is 3 for an authenticate message.
  EXPECT_EQ((*type3)[8], 3);
  ASSERT_EQ(record->challenges.size(), 1u);
  EXPECT_EQ(record->challenges[0], FakeNtlmContext::Challenge());

  EXPECT_EQ(Receive(exchange, "HTTP/1.1 200 OK\r\n\r\n").action, eAction::Open);
  // One context must serve both rounds, since the authenticate message answers the negotiate
  // message made by the same context.
  EXPECT_EQ(record->created, 1);
}

TEST_F(ExchangeFixture, ChallengeInTheFirstDemandIsAnsweredAtOnce) {
  ProxyTunnelExchange exchange = Make();
  exchange.FirstRequest();
  // The very first 407 already carries a challenge, so the reply must be the type 3 message, with
  // no negotiate round sent before it.
  const auto next = Receive(exchange, Answer407(ChallengeHeader()));
  const auto token = base64::Decode(ProxyAuthorization(next.request).substr(5));
  ASSERT_TRUE(token);
  EXPECT_EQ((*token)[8], 3);
}

TEST_F(ExchangeFixture, NtlmFailuresCarryTheirTexts) {
  // Kept without its line end, so that it serves both as the start of the answer and inside the
  // expected text.
  const std::string third = "HTTP/1.1 407 Denied again";
  struct Case {
    std::vector<std::string> answers;
    std::string failure;
  };
  // A second demand without a token fails just like one that no longer offers NTLM. The last two
  // cases show how the offers are listed: header values joined by ", ", and empty brackets when
  // there are none.
  const Case cases[] = {
      {{Answer407("NTLM"), Answer407("NTLM")}, "Unexpected error while reading server challenge !"},
      {{Answer407("NTLM"), Answer407("Basic realm=\"r\"")}, "Unexpected error while reading server challenge !"},
      {{Answer407("NTLM"), Answer407("NTLM !!notbase64")}, "Unable to decode the base64 encoded NTLM challenge"},
      {{Answer407("NTLM"), Answer407(ChallengeHeader()),
        third + "\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"},
       "Received unexpected response code (" + third + ")."},
      {{Answer407("Basic realm=\"Squid\"", "Proxy-Authenticate: Digest realm=\"d\"\r\n")},
       "Unknown authentication mechanism(s): [Basic realm=\"Squid\", Digest realm=\"d\"]"},
      {{Answer407("")}, "Unknown authentication mechanism(s): []"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureOf(c.answers), c.failure);
}

// The NTLM offer among a 407's "Proxy-Authenticate" headers, as both the tunnel and the HTTP
// tunnel read it: the scheme anywhere in a header's list, in any letter case.
TEST(NtlmOfferTest, FoundAmongTheSchemesOfEachHeader) {
  struct Case {
    std::vector<std::string> values;
    std::optional<std::string> offer;
  };
  // The expected offer is normalised: scheme in capitals, outer blanks gone, one space before the
  // token. A comma within quotes does not split the list, so `Basic realm="a, b", ntlm` still
  // yields NTLM, while a quoted "NTLM" or the longer name "NTLMv2" does not count.
  const Case cases[] = {
      {{"NTLM"}, "NTLM"},
      {{"NTLM TlRMTVNTUAACAAAA"}, "NTLM TlRMTVNTUAACAAAA"},
      {{"Negotiate, NTLM"}, "NTLM"},
      {{"Negotiate,NTLM TlRMTVNTUAACAAAA"}, "NTLM TlRMTVNTUAACAAAA"},
      {{"Basic realm=\"a, b\", ntlm"}, "NTLM"},
      {{"Negotiate", "Basic realm=\"r\"", "NTLM"}, "NTLM"},
      {{"  NTLM   TlRMTVNTUAACAAAA  "}, "NTLM TlRMTVNTUAACAAAA"},
      {{"Negotiate"}, std::nullopt},
      {{"Basic realm=\"NTLM\""}, std::nullopt},
      {{"NTLMv2"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    HttpProxyResponse response;
    for (const std::string& value : c.values) response.headers.push_back({"Proxy-Authenticate", value});
    // front() on an empty vector is undefined, hence the separate label for the case without
    // headers.
    SCOPED_TRACE(c.values.empty() ? "(none)" : c.values.front());
    EXPECT_EQ(HttpNTLMAuthLogicHandler::getNTLMHeader(response), c.offer);
  }
}

TEST_F(ExchangeFixture, NtlmIsNotTakenUpUnlessPreferred) {
  ProxyTunnelExchange exchange = Make({});
  exchange.FirstRequest();
  try {
    Receive(exchange, Answer407("NTLM"));
    // Without this, an exchange that accepted the demand would pass unnoticed.
    FAIL() << "no failure";
  } catch (const ProxyAuthException& e) {
    EXPECT_STREQ(e.what(), "Unknown authentication mechanism(s): [NTLM]");
  }
  EXPECT_EQ(record->created, 0);
}

TEST_F(ExchangeFixture, ContextThatCannotBeObtainedFailsTheExchange) {
  // This factory bypasses the fake. FirstRequest stands outside the EXPECT_THROW, so the failure
  // has to come with the NTLM demand and not earlier.
  ProxyTunnelExchange exchange(ProxyTunnelSettings{"h", 1, {eProxyAuthMethod::NTLM}, [] {
    return std::unique_ptr<INtlmContext>(CreateCurrentUserNtlmContext());
  }});
  exchange.FirstRequest();
  EXPECT_THROW(Receive(exchange, Answer407("NTLM")), ProxyAuthException);
}

TEST_F(ExchangeFixture, RefusalFailsWithoutWaitingForItsBody) {
  ProxyTunnelExchange exchange = Make();
  exchange.FirstRequest();
  try {
    // The 100 announced bytes never come: an exchange that waited for them would ask to read more
    // and reach the FAIL below.
    Receive(exchange, "HTTP/1.1 403 Forbidden\r\nContent-Length: 100\r\n\r\n");
    FAIL() << "no failure";
  } catch (const ProxyTunnelError& e) {
    EXPECT_STREQ(e.what(), "Proxy refused the tunnel (HTTP/1.1 403 Forbidden)");
  }
  // Nothing is accepted after a failure.
  EXPECT_THROW(Receive(exchange, "HTTP/1.1 200 OK\r\n\r\n"), ProxyTunnelError);
}

TEST_F(ExchangeFixture, DataAfterTheSuccessIsRefused) {
  ProxyTunnelExchange exchange = Make();
  exchange.FirstRequest();
  // The extra byte arrives together with the complete success head, so it has to be noticed within
  // the same call.
  EXPECT_THROW(Receive(exchange, "HTTP/1.1 200 OK\r\n\r\n\x03"), ProxyTunnelError);
}

TEST_F(ExchangeFixture, DemandThatClosesTheConnectionLeadsToANewOne) {
  // The first demand has a length and announces the close, the second has no length, so its body
  // ends only with the connection.
  for (const std::string& demand :
       {Answer407("NTLM", "Proxy-Connection: close\r\n"),
        std::string("HTTP/1.0 407 x\r\nProxy-Authenticate: NTLM\r\n\r\nbody to the close")}) {
    ProxyTunnelExchange exchange = Make();
    exchange.FirstRequest();
    auto next = Receive(exchange, demand);
    // Only a demand whose end is not yet known asks for more; the end of the stream then completes
    // it.
    if (next.action == eAction::Read) next = exchange.OnEndOfStream();
    EXPECT_EQ(next.action, eAction::ReconnectAndSend);
    // The reconnecting request already carries the token, so the new connection does not begin
    // with a bare CONNECT.
    EXPECT_THAT(next.request, HasSubstr("Proxy-Authorization: NTLM "));
  }
}

TEST_F(ExchangeFixture, SilentCloseOfAReusedConnectionIsRetriedOnce) {
  ProxyTunnelExchange exchange = Make();
  exchange.FirstRequest();
  // Answering this demand on the same connection is what makes the connection a reused one.
  const auto negotiate = Receive(exchange, Answer407("NTLM"));
  ASSERT_EQ(negotiate.action, eAction::Send);
  const auto again = exchange.OnEndOfStream();
  EXPECT_EQ(again.action, eAction::ReconnectAndSend);
  // The retry repeats the request unchanged, with the same token.
  EXPECT_EQ(again.request, negotiate.request);
  // A second silent close is the proxy's answer, not an accident.
  EXPECT_THROW(exchange.OnEndOfStream(), ProxyTunnelError);
}

TEST_F(ExchangeFixture, ResetOfAReusedConnectionIsRetriedOnceLikeASilentClose) {
  ProxyTunnelExchange exchange = Make();
  exchange.FirstRequest();
  // On the first connection a reset is a failure, not a proxy's habit.
  EXPECT_FALSE(exchange.OnConnectionLost().has_value());
  // The empty result above has not ended the exchange: it still accepts an answer.
  const auto negotiate = Receive(exchange, Answer407("NTLM"));
  ASSERT_EQ(negotiate.action, eAction::Send);
  const auto again = exchange.OnConnectionLost();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->action, eAction::ReconnectAndSend);
  EXPECT_EQ(again->request, negotiate.request);
  // Once the retry is spent, a lost connection gives an empty result, where OnEndOfStream throws.
  EXPECT_FALSE(exchange.OnConnectionLost().has_value());
}

}  // namespace
}  // namespace qln::rtmp
