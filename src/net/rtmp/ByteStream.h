#pragma once
// The byte stream beneath an RTMP session. Plain TCP, TLS, the proxy CONNECT tunnel and the
// HTTP tunnel all offer it, so the session never asks which one it has.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace qln::rtmp {

class IByteStream {
 public:
  using Handler = std::function<void(std::error_code, size_t)>;
  virtual ~IByteStream() = default;

  // The executor on which completion handlers run. Handlers of one stream run one at a time
  // (a strand, or an io_context run by one thread): the session relies on it.
  virtual asio::any_io_executor executor() = 0;
  // Reads at least one byte into buffer (which must outlive the operation).
  virtual void AsyncReadSome(std::span<uint8_t> buffer, Handler handler) = 0;
  // Writes all of data (which must outlive the operation).
  virtual void AsyncWriteAll(std::span<const uint8_t> data, Handler handler) = 0;
  // Ends the stream; pending operations complete with an error. Idempotent.
  virtual void Close() = 0;
};

// A stream over a connected Asio stream socket (TCP, or a local socket pair in tests).
template <typename Socket>
class SocketByteStream final : public IByteStream {
 public:
  explicit SocketByteStream(Socket socket) : socket_(std::move(socket)) {}

  asio::any_io_executor executor() override { return socket_.get_executor(); }

  void AsyncReadSome(std::span<uint8_t> buffer, Handler handler) override {
    socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(handler));
  }

  void AsyncWriteAll(std::span<const uint8_t> data, Handler handler) override {
    asio::async_write(socket_, asio::buffer(data.data(), data.size()), std::move(handler));
  }

  void Close() override {
    std::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Socket& socket() { return socket_; }

 private:
  Socket socket_;
};

}  // namespace qln::rtmp
