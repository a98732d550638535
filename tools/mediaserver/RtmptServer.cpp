#include "mediaserver/RtmptServer.h"

#include <algorithm>
#include <array>
#include <deque>
#include <sstream>

namespace qln::mediaserver {
namespace {

constexpr uint8_t kDelayByte = 1;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 1;
  while (at <= path.size()) {
    const size_t end = path.find('/', at);
    parts.push_back(path.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return parts;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    default: return "Error";
  }
}

}  // namespace

// One tunnel session's bytes: what the client's send bodies brought, waiting for the session's
// reads, and what the session wrote, waiting for the client's next request.
class RtmptSessionStream final : public ServerStream {
 public:
  RtmptSessionStream(asio::io_context& io, std::string id, std::string peer)
      : io_(io), id_(std::move(id)), peer_(std::move(peer)) {}

  void Feed(const std::string& body) {
    inbound_.insert(inbound_.end(), body.begin(), body.end());
    Deliver();
  }
  void ClientClosed() {
    clientClosed_ = true;
    Deliver();
  }
  std::string Take(size_t limit) {
    const size_t n = std::min(limit, outbound_.size());
    std::string bytes = outbound_.substr(0, n);
    outbound_.erase(0, n);
    return bytes;
  }
  void Freeze() override { frozen_ = true; }
  bool frozen() const { return frozen_; }
  bool closed() const { return closed_; }
  bool drained() const { return outbound_.empty(); }

  void AsyncReadSome(std::span<uint8_t> buffer, Handler handler) override {
    target_ = buffer;
    reader_ = std::move(handler);
    Deliver();
  }
  void AsyncWriteAll(std::span<const uint8_t> data, Handler handler) override {
    if (closed_) return Post(std::move(handler), asio::error::operation_aborted, 0);
    outbound_.append(reinterpret_cast<const char*>(data.data()), data.size());
    Post(std::move(handler), {}, data.size());
  }
  void ShutdownSend() override {}
  void Close() override {
    closed_ = true;
    if (reader_) Post(std::exchange(reader_, nullptr), asio::error::operation_aborted, 0);
  }
  std::string Peer() const override { return "rtmpt " + id_ + " " + peer_; }

 private:
  void Deliver() {
    if (!reader_) return;
    if (!inbound_.empty()) {
      const size_t n = std::min(target_.size(), inbound_.size());
      std::copy_n(inbound_.begin(), n, target_.begin());
      inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
      return Post(std::exchange(reader_, nullptr), {}, n);
    }
    if (clientClosed_ || closed_) Post(std::exchange(reader_, nullptr), asio::error::eof, 0);
  }
  void Post(Handler handler, asio::error_code error, size_t n) {
    asio::post(io_, [handler = std::move(handler), error, n] { handler(error, n); });
  }

  asio::io_context& io_;
  const std::string id_;
  const std::string peer_;
  std::deque<uint8_t> inbound_;
  std::string outbound_;
  std::span<uint8_t> target_;
  Handler reader_;
  bool clientClosed_ = false;
  bool closed_ = false;
  bool frozen_ = false;
};

// One HTTP connection: requests one after the other, each answered once the session has had
// the chance to act on its body.
class RtmptServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(RtmptServer& server, asio::ip::tcp::socket socket) : server_(server), socket_(std::move(socket)) {
    asio::error_code ignored;
    const auto peer = socket_.remote_endpoint(ignored);
    peer_ = peer.address().to_string() + ":" + std::to_string(peer.port());
  }

  void Start() { Read(); }
  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void Read() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](const asio::error_code& error, size_t n) {
      if (error) return self->Close();
      self->in_.append(self->buffer_.data(), n);
      self->Next();
    });
  }

  // Handles the next whole request in the buffer, or reads more.
  void Next() {
    const size_t headEnd = in_.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      if (in_.size() > kMaxHeadBytes) return Refuse("head too large");
      return Read();
    }
    std::istringstream head(in_.substr(0, headEnd));
    std::string requestLine;
    std::getline(head, requestLine);
    if (!requestLine.empty() && requestLine.back() == '\r') requestLine.pop_back();
    std::istringstream words(requestLine);
    std::string method, target, version;
    words >> method >> target >> version;
    std::map<std::string, std::string> headers;
    for (std::string line; std::getline(head, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) return Refuse("malformed header");
      headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    size_t length = 0;
    if (headers.count("content-length")) {
      const std::string& text = headers["content-length"];
      if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit)) return Refuse("bad length");
      length = std::stoul(text);
    }
    if (length > kMaxBodyBytes) return Refuse("body too large");
    if (in_.size() < headEnd + 4 + length) return Read();
    const std::string body = in_.substr(headEnd + 4, length);
    in_.erase(0, headEnd + 4 + length);
    // A proxy may pass the whole address on.
    if (target.rfind("http://", 0) == 0) {
      const size_t path = target.find('/', 7);
      target = path == std::string::npos ? "/" : target.substr(path);
    }
    keepAlive_ = version == "HTTP/1.1" ? Lower(headers["connection"]) != "close"
                                       : Lower(headers["connection"]) == "keep-alive";
    server_.request_(method + " " + target);
    const Answer answer = server_.Handle(method, target, headers["content-type"], body, peer_);
    // A hung server: this request, and the connection with it, are never answered.
    if (answer.hold) {
      server_.held_.push_back(shared_from_this());  // kept open, as the hung server would
      return;
    }
    // The session reads the body in a handler of its own; it has written its answer once that
    // has run, and the client gets it now instead of one poll later.
    asio::post(socket_.get_executor(), [self = shared_from_this(), answer] { self->Write(answer); });
  }

  void Write(Answer answer) {
    // The server's bytes, after the delay byte, as they are now.
    if (answer.poll) answer.body = static_cast<char>(kDelayByte) + answer.poll->Take(kMaxAnswerBytes);
    const Answer& final = answer;
    out_ = "HTTP/1.1 " + std::to_string(final.status) + " " + Reason(final.status) + "\r\n" +
           "Content-Type: " + final.contentType + "\r\nContent-Length: " + std::to_string(final.body.size()) +
           "\r\nCache-Control: no-cache\r\nConnection: " + (keepAlive_ ? "Keep-Alive" : "close") + "\r\n\r\n" +
           final.body;
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](const asio::error_code& error, size_t) {
      if (error || !self->keepAlive_) return self->Close();
      self->Next();
    });
  }

  void Refuse(const std::string& why) {
    server_.log_("rtmpt refused " + peer_ + ": " + why);
    keepAlive_ = false;
    Write({400, why, "text/plain", nullptr});
  }

  RtmptServer& server_;
  asio::ip::tcp::socket socket_;
  std::string peer_;
  std::array<char, 64 * 1024> buffer_{};
  std::string in_;
  std::string out_;
  bool keepAlive_ = true;
};

RtmptServer::RtmptServer(asio::io_context& io, SessionStarter starter, LogLine log, LogLine request)
    : io_(io), starter_(std::move(starter)), log_(std::move(log)), request_(std::move(request)) {}

RtmptServer::~RtmptServer() = default;

void RtmptServer::Serve(asio::ip::tcp::socket socket) {
  auto connection = std::make_shared<Connection>(*this, std::move(socket));
  std::erase_if(connections_, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
  connections_.push_back(connection);
  connection->Start();
}

void RtmptServer::Stop() {
  for (auto& [id, stream] : sessions_) stream->ClientClosed();
  sessions_.clear();
  for (const auto& weak : connections_) {
    if (auto connection = weak.lock()) connection->Close();
  }
  connections_.clear();
  held_.clear();
}

RtmptServer::Answer RtmptServer::Handle(const std::string& method, const std::string& path,
                                        const std::string& contentType, const std::string& body,
                                        const std::string& peer) {
  if (method != "POST") return {400, "only POST", "text/plain", nullptr};
  // Real servers answer the player's identification request, ahead of open, with a refusal.
  if (path == "/fcs/ident2") return {404, "", "text/plain", nullptr};
  if (Lower(contentType) != "application/x-fcs") return {400, "not application/x-fcs", "text/plain", nullptr};
  const std::vector<std::string> parts = PathParts(path);
  if (parts.size() == 2 && parts[0] == "open") {
    const std::string id = std::to_string(nextId_++);
    auto stream = std::make_shared<RtmptSessionStream>(io_, id, peer);
    sessions_[id] = stream;
    starter_(stream);
    return {200, id + "\n", "application/x-fcs", nullptr};
  }
  if (parts.size() != 3) return {404, "unknown request", "text/plain", nullptr};
  const auto found = sessions_.find(parts[1]);
  if (found == sessions_.end() || (found->second->closed() && found->second->drained())) {
    return {404, "unknown session", "text/plain", nullptr};
  }
  const std::shared_ptr<RtmptSessionStream> stream = found->second;
  if (stream->frozen()) {
    Answer none;
    none.hold = true;
    return none;
  }
  if (parts[0] == "send") {
    stream->Feed(body);
    return {200, "", "application/x-fcs", stream};
  }
  if (parts[0] == "idle") return {200, "", "application/x-fcs", stream};
  if (parts[0] == "close") {
    stream->ClientClosed();
    sessions_.erase(found);
    return {200, std::string(1, '\0'), "application/x-fcs", nullptr};
  }
  return {404, "unknown command", "text/plain", nullptr};
}

}  // namespace qln::mediaserver
