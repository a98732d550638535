#include "net/transport/HttpProxyMessages.h"

#include <algorithm>
#include <cctype>

#include "tools/JavaText.h"

namespace qln::rtmp {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && jtext::ToLowerAscii(a) == jtext::ToLowerAscii(b);
}

// RFC 9110 token characters, the only ones allowed in a header name.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Visible characters, spaces, tabs and non-ASCII bytes; no other control character.
bool IsFieldText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits a head into its lines; each line ends with CRLF or a bare LF.
std::vector<std::string_view> HeadLines(std::string_view head, std::string_view peer) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) {
      throw ProxyTunnelError("Malformed line in " + std::string(peer) + " answer");
    }
    lines.push_back(line);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
  }
  return lines;
}

}  // namespace

HttpProxyRequest::HttpProxyRequest(std::string host, int port) : host_(std::move(host)), port_(port) {}

void HttpProxyRequest::SetHeader(std::string_view name, std::string value) {
  for (HttpHeader& header : headers_) {
    if (EqualsIgnoreCase(header.name, name)) {
      header.value = std::move(value);
      return;
    }
  }
  headers_.push_back({std::string(name), std::move(value)});
}

std::optional<std::string> HttpProxyRequest::Header(std::string_view name) const {
  for (const HttpHeader& header : headers_) {
    if (EqualsIgnoreCase(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::string HttpProxyRequest::ToHttpString() const {
  // An IPv6 literal needs brackets in the authority form.
  const bool ipv6 = host_.find(':') != std::string::npos;
  std::string text = "CONNECT " + (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) +
                     " HTTP/1.0\r\n";
  for (const HttpHeader& header : headers_) text += header.name + ": " + header.value + "\r\n";
  text += "\r\n";
  return text;
}

std::vector<std::string> HttpProxyResponse::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const HttpHeader& header : headers) {
    if (EqualsIgnoreCase(header.name, name)) values.push_back(header.value);
  }
  return values;
}

bool HttpProxyResponse::KeepsConnection() const {
  bool keepAlive = false;
  for (const std::string_view name : {"Connection", "Proxy-Connection"}) {
    for (const std::string& value : Values(name)) {
      for (const std::string& token : jtext::Split(value, ",")) {
        const std::string option = jtext::ToLowerAscii(TrimSpaces(token));
        if (option == "close") return false;
        if (option == "keep-alive") keepAlive = true;
      }
    }
  }
  // HTTP/1.1 connections persist by default; HTTP/1.0 ones only when the proxy says so.
  return minorVersion >= 1 || keepAlive;
}

ProxyTunnelError HttpResponseReader::Error(const std::string& what, std::string_view detail) const {
  return ProxyTunnelError(what + " in " + std::string(rules_.peer) + " answer" + std::string(detail));
}

void HttpResponseReader::TakeBody(std::span<const char> bytes) {
  if (rules_.keepBody) body_.append(bytes.data(), bytes.size());
}

size_t HttpResponseReader::Feed(std::span<const char> data) {
  size_t used = 0;
  while (used < data.size() && state_ != eState::Done) {
    if (state_ == eState::Head) {
      head_ += data[used++];
      if (head_.size() > kMaxHeadBytes) throw Error("Headers too large");
      const std::string_view h = head_;
      if (h.ends_with("\n\n") || h.ends_with("\n\r\n")) {
        ParseHead(h);
        StartBody();
      }
      continue;
    }
    if (state_ == eState::ChunkSize || state_ == eState::ChunkEnd || state_ == eState::Trailer) {
      FeedChunkLine(data[used++]);
      continue;
    }
    const size_t available = data.size() - used;
    if (state_ == eState::Body || state_ == eState::ChunkData) {
      const size_t take = std::min(available, bodyRemaining_);
      TakeBody(data.subspan(used, take));
      bodyRemaining_ -= take;
      used += take;
      if (bodyRemaining_ == 0) state_ = state_ == eState::ChunkData ? eState::ChunkEnd : eState::Done;
    } else {  // BodyToClose
      bodyRead_ += available;
      if (bodyRead_ > rules_.maxBodyBytes) throw Error("Body too large");
      TakeBody(data.subspan(used, available));
      used += available;
    }
  }
  return used;
}

void HttpResponseReader::FeedChunkLine(char c) {
  line_ += c;
  if (state_ == eState::Trailer) {
    if (++trailerBytes_ > kMaxHeadBytes) throw Error("Trailer too large");
  } else if (line_.size() > kMaxChunkLineBytes) {
    throw Error("Malformed chunk");
  }
  if (c != '\n') return;
  std::string_view line(line_);
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  EndChunkLine(line);
  line_.clear();
}

// Chunked body: size line (hexadecimal, extensions after ";"), data, line end; ...; a size of 0,
// trailer lines, an empty line.
void HttpResponseReader::EndChunkLine(std::string_view line) {
  if (state_ == eState::ChunkEnd) {
    if (!line.empty()) throw Error("Malformed chunk");
    state_ = eState::ChunkSize;
    return;
  }
  if (state_ == eState::Trailer) {
    if (line.empty()) state_ = eState::Done;
    return;
  }
  const std::string_view digits = TrimSpaces(line.substr(0, line.find(';')));
  if (digits.empty()) throw Error("Malformed chunk size");
  size_t size = 0;
  for (const char c : digits) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool hex = IsDigit(c) || (lower >= 'a' && lower <= 'f');
    if (!hex) throw Error("Malformed chunk size");
    size = size * 16 + static_cast<size_t>(IsDigit(c) ? c - '0' : lower - 'a' + 10);
    if (bodyRead_ + size > rules_.maxBodyBytes) throw Error("Body too large");
  }
  if (size == 0) {
    state_ = eState::Trailer;
    return;
  }
  bodyRead_ += size;
  bodyRemaining_ = size;
  state_ = eState::ChunkData;
}

void HttpResponseReader::OnEndOfStream() {
  if (state_ == eState::BodyToClose) {
    state_ = eState::Done;
    return;
  }
  if (state_ == eState::Done) return;
  std::string peer(rules_.peer);
  if (!peer.empty()) peer[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(peer[0])));
  throw ProxyTunnelError(state_ == eState::Head && head_.empty()
                             ? peer + " closed the connection without an answer"
                             : peer + " closed the connection in the middle of its answer");
}

void HttpResponseReader::ParseHead(std::string_view head) {
  const std::vector<std::string_view> lines = HeadLines(head, rules_.peer);
  // The last line is the empty one that ends the head.
  const std::string_view status = lines.front();
  // "HTTP/1.x SSS reason"; the reason may be empty or missing.
  if (status.size() < 12 || !status.starts_with("HTTP/1.") || !IsDigit(status[7]) ||
      status[8] != ' ' || !IsDigit(status[9]) || !IsDigit(status[10]) || !IsDigit(status[11]) ||
      (status.size() > 12 && status[12] != ' ') || !IsFieldText(status)) {
    throw Error("Malformed status line", ": " + jtext::SanitizeUtf8(status.substr(0, 200)));
  }
  response_.statusLine = std::string(status);
  response_.minorVersion = status[7] - '0';
  response_.statusCode = (status[9] - '0') * 100 + (status[10] - '0') * 10 + (status[11] - '0');
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsTokenChar)) {
      throw Error("Malformed header line");
    }
    const std::string_view value = TrimSpaces(line.substr(colon + 1));
    if (!IsFieldText(value)) throw Error("Malformed header value");
    if (response_.headers.size() == kMaxHeaderCount) {
      throw Error("Too many headers");
    }
    response_.headers.push_back({std::string(name), std::string(value)});
  }
  head_.clear();
  head_.shrink_to_fit();
}

void HttpResponseReader::StartBody() {
  // A success opens the tunnel: whatever follows its head belongs to the tunnel, not to HTTP.
  if (rules_.successEndsAtHead && response_.statusCode / 100 == 2) {
    state_ = eState::Done;
    return;
  }
  const std::vector<std::string> codings = response_.Values("Transfer-Encoding");
  if (!codings.empty()) {
    // Not allowed in an answer to an HTTP/1.0 request; chunks are the one coding we can undo.
    if (!rules_.chunkedBodies || codings.size() != 1 ||
        jtext::ToLowerAscii(TrimSpaces(codings[0])) != "chunked") {
      throw Error("Unexpected Transfer-Encoding");
    }
    // The chunks delimit the body, whatever a length says.
    state_ = eState::ChunkSize;
    return;
  }
  const std::vector<std::string> lengths = response_.Values("Content-Length");
  if (lengths.empty()) {
    bodyToClose_ = true;
    state_ = eState::BodyToClose;
    return;
  }
  std::optional<size_t> length;
  for (const std::string& text : lengths) {
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), IsDigit)) {
      throw Error("Malformed Content-Length");
    }
    const size_t value = std::stoul(text);
    if (length && *length != value) throw Error("Conflicting Content-Length");
    length = value;
  }
  if (*length > rules_.maxBodyBytes) throw Error("Body too large");
  bodyRemaining_ = *length;
  state_ = bodyRemaining_ == 0 ? eState::Done : eState::Body;
}

}  // namespace qln::rtmp
