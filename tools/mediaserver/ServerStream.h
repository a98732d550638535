#pragma once
// What a client session of the stand-in reads and writes: a TCP connection, or one session of
// the HTTP tunnel (rtmpt), whose bytes come and go in the client's requests.
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <asio.hpp>

namespace qln::mediaserver {

class ServerStream {
 public:
  using Handler = std::function<void(const asio::error_code&, size_t)>;
  virtual ~ServerStream() = default;
  // At least one byte, or an error (eof once the client ended).
  virtual void AsyncReadSome(std::span<uint8_t> buffer, Handler handler) = 0;
  // All of data; the bytes must live until the handler runs.
  virtual void AsyncWriteAll(std::span<const uint8_t> data, Handler handler) = 0;
  // Nothing more is sent; the client may still send until it closes.
  virtual void ShutdownSend() = 0;
  virtual void Close() = 0;
  // The server hangs from now on (a stopped process): an HTTP tunnel session's requests go
  // unanswered; on a socket, not reading or sending (the session's part) is all it takes.
  virtual void Freeze() {}
  // Who the client is, for the log: "127.0.0.1:40112", "rtmpt 3 127.0.0.1:40112".
  virtual std::string Peer() const = 0;
};

class SocketServerStream final : public ServerStream {
 public:
  explicit SocketServerStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  void AsyncReadSome(std::span<uint8_t> buffer, Handler handler) override {
    socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(handler));
  }
  void AsyncWriteAll(std::span<const uint8_t> data, Handler handler) override {
    asio::async_write(socket_, asio::buffer(data.data(), data.size()), std::move(handler));
  }
  void ShutdownSend() override {
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
  void Close() override {
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
  std::string Peer() const override {
    asio::error_code ignored;
    const auto peer = socket_.remote_endpoint(ignored);
    return peer.address().to_string() + ":" + std::to_string(peer.port());
  }

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace qln::mediaserver
