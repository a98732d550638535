#pragma once
// The HTTP messages of the proxy tunnel: the "CONNECT" request we send and the proxy's answers,
// read strictly and within fixed size limits so that a hostile proxy cannot make us buffer
// without bound. The HTTP tunnel (rtmpt) reads its server's answers with the same reader.
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qln::rtmp {

// The proxy refused the tunnel, or answered with something we cannot read.
class ProxyTunnelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The proxy's authentication demand could not be met.
class ProxyAuthException : public ProxyTunnelError {
 public:
  using ProxyTunnelError::ProxyTunnelError;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// "CONNECT host:port HTTP/1.0" with its headers in the order they were set.
class HttpProxyRequest {
 public:
  HttpProxyRequest(std::string host, int port);

  // Replaces the value of a header of that name (letter case ignored), or appends one.
  void SetHeader(std::string_view name, std::string value);
  std::optional<std::string> Header(std::string_view name) const;
  const std::vector<HttpHeader>& Headers() const { return headers_; }
  std::string ToHttpString() const;

 private:
  std::string host_;
  int port_;
  std::vector<HttpHeader> headers_;
};

struct HttpProxyResponse {
  std::string statusLine;  // as received, without the line end
  int statusCode = 0;
  int minorVersion = 0;  // HTTP/1.x
  std::vector<HttpHeader> headers;

  // Every value of the headers of that name (letter case ignored), in order.
  std::vector<std::string> Values(std::string_view name) const;
  // Whether the proxy keeps the connection open after this answer and its body.
  bool KeepsConnection() const;
};

// Reads one answer incrementally: status line and headers, then its body. Throws
// ProxyTunnelError on malformed or oversized input.
class HttpResponseReader {
 public:
  static constexpr size_t kMaxHeadBytes = 16 * 1024;
  static constexpr size_t kMaxHeaderCount = 64;
  static constexpr size_t kMaxBodyBytes = 1024 * 1024;
  // A chunk's size line, extensions included.
  static constexpr size_t kMaxChunkLineBytes = 1024;

  // What the reader does with an answer. The defaults read the answer to "CONNECT": a success
  // ends at its head (the tunnel's bytes follow), other bodies are discarded.
  struct Rules {
    bool successEndsAtHead = true;
    bool keepBody = false;  // the body is kept for Body()
    size_t maxBodyBytes = kMaxBodyBytes;
    // Bodies may come in chunks ("Transfer-Encoding: chunked"), as any answer to an HTTP/1.1
    // request may; an answer to "CONNECT" (an HTTP/1.0 request) may not.
    bool chunkedBodies = false;
    std::string_view peer = "proxy";  // who answers, for the failure texts
  };

  HttpResponseReader() = default;
  explicit HttpResponseReader(Rules rules) : rules_(rules) {}

  // Consumes bytes and returns how many were part of this answer; stops at its end.
  size_t Feed(std::span<const char> data);
  // The proxy closed the connection: completes an answer whose body runs to the close.
  void OnEndOfStream();

  bool Started() const { return state_ != eState::Head || !head_.empty(); }
  bool HeadComplete() const { return state_ != eState::Head; }
  bool Complete() const { return state_ == eState::Done; }
  // Whether the answer's body ended with the connection (so the connection is gone).
  bool BodyEndedWithClose() const { return bodyToClose_; }
  const HttpProxyResponse& Response() const { return response_; }
  // The body read so far, when the rules keep it.
  const std::string& Body() const { return body_; }

 private:
  enum class eState {
    Head,         // collecting the status line and headers
    Body,         // discarding a body of known length
    BodyToClose,  // discarding a body that ends when the proxy closes the connection
    ChunkSize,    // the size line of the next chunk
    ChunkData,    // a chunk's data
    ChunkEnd,     // the line end after a chunk's data
    Trailer,      // the lines after the last chunk, up to an empty one
    Done,         // the answer is complete
  };

  void ParseHead(std::string_view head);
  void StartBody();
  void TakeBody(std::span<const char> bytes);
  // One byte of the line-based parts of a chunked body.
  void FeedChunkLine(char c);
  void EndChunkLine(std::string_view line);
  ProxyTunnelError Error(const std::string& what, std::string_view detail = {}) const;

  Rules rules_;
  eState state_ = eState::Head;
  std::string head_;
  size_t bodyRemaining_ = 0;
  size_t bodyRead_ = 0;
  bool bodyToClose_ = false;
  std::string line_;         // the chunked body's line being read
  size_t trailerBytes_ = 0;  // of the chunked body's trailer
  HttpProxyResponse response_;
  std::string body_;
};

}  // namespace qln::rtmp
