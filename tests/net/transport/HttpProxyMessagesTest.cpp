/*
 * Tests the text of the CONNECT request and the incremental reader that parses the proxy's answer.
 * Each reader handles one answer: bytes go in through Feed, which returns how many it took, and
 * the end of the connection is reported through OnEndOfStream. The byte counts matter because
 * whatever follows the answer belongs to the next user of the connection. Default rules suit
 * tunnel answers, while a Rules value turns on bodies after a success and chunked decoding.
 */
#include "net/transport/HttpProxyMessages.h"

#include <gtest/gtest.h>

namespace qln::rtmp {
namespace {

// Feeds the whole text, optionally one byte at a time; gives the bytes taken.
size_t FeedAll(HttpResponseReader& reader, std::string_view text, bool byteByByte) {
  if (!byteByByte) return reader.Feed(std::span<const char>(text.data(), text.size()));
  size_t used = 0;
  // Stops as soon as the answer is complete, so later bytes are not offered. The count then equals
  // what a single Feed of the whole text should return.
  for (size_t i = 0; i < text.size() && !reader.Complete(); ++i) {
    used += reader.Feed(std::span<const char>(text.data() + i, 1));
  }
  return used;
}

TEST(HttpProxyRequestTest, ConnectTextHasTheHeadersInOrder) {
  HttpProxyRequest request("media.example", 1935);
  request.SetHeader("User-Agent", "UA");
  request.SetHeader("Keep-Alive", "300");
  request.SetHeader("Proxy-Authorization", "NTLM a");
  request.SetHeader("proxy-authorization", "NTLM b");  // replaces, whatever the case
  // The second value replaces the first, yet the header keeps the spelling it was first set with.
  EXPECT_EQ(request.ToHttpString(),
            "CONNECT media.example:1935 HTTP/1.0\r\nUser-Agent: UA\r\nKeep-Alive: 300\r\n"
            "Proxy-Authorization: NTLM b\r\n\r\n");
  // An IPv6 address needs brackets, or its colons would run into the port. With no headers, the
  // blank line directly follows the request line.
  EXPECT_EQ(HttpProxyRequest("::1", 80).ToHttpString(), "CONNECT [::1]:80 HTTP/1.0\r\n\r\n");
}

TEST(HttpResponseReaderTest, ReadsAnswersWholeAndByteByByte) {
  // Mixes the case of a repeated header and puts extra spaces round one value. The length of 5
  // covers exactly "abcde".
  const std::string denied =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
      "proxy-authenticate:  Basic realm=\"x\" \r\nContent-Length: 5\r\n\r\nabcde";
  for (const bool byteByByte : {false, true}) {
    HttpResponseReader reader;
    // The four bytes of "NEXT" must stay untaken, whichever way the text is fed.
    EXPECT_EQ(FeedAll(reader, denied + "NEXT", byteByByte), denied.size());
    ASSERT_TRUE(reader.Complete());
    const HttpProxyResponse& response = reader.Response();
    EXPECT_EQ(response.statusCode, 407);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 407 Proxy Authentication Required");
    // Values ignores the case of the name, keeps the order of arrival and trims the spaces round
    // each value.
    EXPECT_EQ(response.Values("Proxy-Authenticate"),
              (std::vector<std::string>{"NTLM", "Basic realm=\"x\""}));
    EXPECT_TRUE(response.KeepsConnection());
    EXPECT_FALSE(reader.BodyEndedWithClose());
  }
}

TEST(HttpResponseReaderTest, SuccessEndsAtItsHead) {
  // Bare line feeds are tolerated; whatever follows a success belongs to the tunnel.
  HttpResponseReader reader;
  const std::string head = "HTTP/1.0 200 Connection established\n\n";
  // Only the head is counted. The reader must leave the six bytes of "tunnel" for whoever uses the
  // open connection next.
  EXPECT_EQ(FeedAll(reader, head + "tunnel", false), head.size());
  EXPECT_TRUE(reader.Complete());
  EXPECT_EQ(reader.Response().statusCode, 200);
}

TEST(HttpResponseReaderTest, BodyWithoutLengthRunsToTheClose) {
  HttpResponseReader reader;
  FeedAll(reader, "HTTP/1.0 407 No\r\nProxy-Authenticate: NTLM\r\n\r\nsome body", false);
  // With no length given, more body could still come, so only the close can complete the answer.
  EXPECT_FALSE(reader.Complete());
  reader.OnEndOfStream();
  EXPECT_TRUE(reader.Complete());
  EXPECT_TRUE(reader.BodyEndedWithClose());
}

TEST(HttpResponseReaderTest, ConnectionPersistence) {
  struct Case {
    const char* head;
    bool keeps;
  };
  // HTTP/1.1 stays open by default and HTTP/1.0 closes. A header can reverse either default, and
  // "close" wins over "keep-alive" in the same list, in upper or lower case.
  const Case cases[] = {
      {"HTTP/1.1 407 x\r\n\r\n", true},
      {"HTTP/1.1 407 x\r\nConnection: close\r\n\r\n", false},
      {"HTTP/1.1 407 x\r\nProxy-Connection: Keep-Alive, Close\r\n\r\n", false},
      {"HTTP/1.0 407 x\r\n\r\n", false},
      {"HTTP/1.0 407 x\r\nProxy-Connection: keep-alive\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    HttpResponseReader reader;
    FeedAll(reader, c.head, false);
    // These answers have no length, so their bodies are still open here. The decision needs only
    // the head.
    EXPECT_EQ(reader.Response().KeepsConnection(), c.keeps) << c.head;
  }
}

TEST(HttpResponseReaderTest, RefusesMalformedAndOversizedAnswers) {
  const std::string manyHeaders = [] {
    std::string text = "HTTP/1.1 407 x\r\n";
    // The loop includes the limit itself, which makes one header more than allowed.
    for (size_t i = 0; i <= HttpResponseReader::kMaxHeaderCount; ++i) text += "X-" + std::to_string(i) + ": y\r\n";
    return text + "\r\n";
  }();
  // The cases run from bad status lines through bad header syntax to unusable lengths and sizes
  // over the limits. Two different lengths are refused because the end of the body would be
  // ambiguous, and chunks because the default rules do not accept them.
  const std::string cases[] = {
      "\r\n\r\n",
      "HTTP/2 200 OK\r\n\r\n",
      "HTTP/1.1 20 OK\r\n\r\n",
      "HTTP/1.1 200OK\r\n\r\n",
      "ICY 200 OK\r\n\r\n",
      "HTTP/1.1 200 O\x01K\r\n\r\n",
      "HTTP/1.1 407 x\r\nNo colon\r\n\r\n",
      "HTTP/1.1 407 x\r\nBad name: y\r\n\r\n",
      "HTTP/1.1 407 x\r\n: empty name\r\n\r\n",
      "HTTP/1.1 407 x\r\nA: b\r\n folded\r\n\r\n",
      "HTTP/1.1 407 x\r\nA: b\rc\r\n\r\n",
      "HTTP/1.1 407 x\r\nContent-Length: -1\r\n\r\n",
      "HTTP/1.1 407 x\r\nContent-Length: 12abc\r\n\r\n",
      "HTTP/1.1 407 x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "HTTP/1.1 407 x\r\nContent-Length: 99999999\r\n\r\n",
      "HTTP/1.1 407 x\r\nTransfer-Encoding: chunked\r\n\r\n",
      "HTTP/1.1 407 x\r\nX: " + std::string(HttpResponseReader::kMaxHeadBytes, 'a') + "\r\n\r\n",
      manyHeaders,
  };
  for (const std::string& text : cases) {
    HttpResponseReader reader;
    // The text is cut to 60 characters so that the oversized cases do not flood the report.
    EXPECT_THROW(FeedAll(reader, text, false), ProxyTunnelError) << text.substr(0, 60);
  }
}

// An HTTP/1.1 request may be answered in chunks (a proxy on the way may re-chunk what the
// server sent with a length); the tunnel's answers are read that way too.
TEST(HttpResponseReaderTest, ChunkedBodiesAreDecodedWhereTheRulesTakeBodies) {
  HttpResponseReader::Rules rules;
  // Without this, a 200 would end at its head and the chunks would be left unread.
  rules.successEndsAtHead = false;
  rules.keepBody = true;
  rules.chunkedBodies = true;
  // Small enough to reach in a test: the accepted answer decodes to 4 + 10 = 14 bytes.
  rules.maxBodyBytes = 16;
  // The first chunk's four bytes are "ab" and a line end, so data must be taken by count and not
  // by line. Its extension is ignored, "A" is hexadecimal for 10, a bare line feed may end a size
  // line, and the trailer after the zero chunk is consumed but not kept.
  const std::string answer =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
      "4;name=value\r\nab\r\n\r\nA\n0123456789\n0\r\nX-Trailer: t\r\n\r\n";
  for (const bool byteByByte : {false, true}) {
    HttpResponseReader reader(rules);
    EXPECT_EQ(FeedAll(reader, answer + "NEXT", byteByByte), answer.size());
    ASSERT_TRUE(reader.Complete());
    EXPECT_EQ(reader.Body(), "ab\r\n0123456789");
    EXPECT_FALSE(reader.BodyEndedWithClose());
  }
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Sizes are hexadecimal: "11" means 17, one over the limit of 16, and is refused before its data
  // arrives. In the next case 8 + 9 is also 17, so the limit applies to the sum of the chunks.
  const std::string refused[] = {
      head + "x\r\n",                                   // no size
      head + "4\r\nabcdX\r\n",                          // no line end after the data
      head + "11\r\n",                                  // over the body limit
      head + "8\r\n12345678\r\n9\r\n",                  // over it in all
      head + std::string(2000, '0'),                    // a size line without end
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",  // a coding we cannot undo
  };
  for (const std::string& text : refused) {
    HttpResponseReader reader(rules);
    EXPECT_THROW(FeedAll(reader, text, false), ProxyTunnelError) << text.substr(head.size());
  }
  HttpResponseReader cut(rules);
  // Two of the four announced bytes have arrived. A close here is an error, since a chunked body
  // marks its own end.
  FeedAll(cut, head + "4\r\nab", false);
  EXPECT_THROW(cut.OnEndOfStream(), ProxyTunnelError);
}

TEST(HttpResponseReaderTest, RefusesABodyLongerThanTheLimitWhenItRunsToTheClose) {
  HttpResponseReader reader;
  FeedAll(reader, "HTTP/1.0 407 x\r\n\r\n", false);
  const std::string chunk(64 * 1024, 'b');
  // The chunks add up to 1.25 MiB. The whole loop sits inside the check because it does not matter
  // which Feed passes the limit.
  EXPECT_THROW(
      for (int i = 0; i < 20; ++i) reader.Feed(std::span<const char>(chunk.data(), chunk.size())),
      ProxyTunnelError);
}

TEST(HttpResponseReaderTest, CloseBeforeTheEndOfTheAnswerFails) {
  // The connection closes before the first byte, inside the status line, and after two of four
  // body bytes. Feeding an unfinished answer is no error, so only the close may throw.
  for (const char* text : {"", "HTTP/1.1 200", "HTTP/1.1 407 x\r\nContent-Length: 4\r\n\r\nab"}) {
    HttpResponseReader reader;
    FeedAll(reader, text, false);
    EXPECT_THROW(reader.OnEndOfStream(), ProxyTunnelError) << text;
  }
}

}  // namespace
}  // namespace qln::rtmp
