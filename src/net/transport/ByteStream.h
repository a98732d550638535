#pragma once
// The byte stream beneath an RTMP session. Plain TCP, TLS, the proxy CONNECT tunnel and the
// HTTP tunnel all offer it, so the session never asks which one it has.
#include <cstddef>
#include <cstdint>
#include <exception>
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
  // Why the stream failed, when it knows more than its error code tells (an HTTP tunnel's
  // server that answered with a bad status); null otherwise.
  virtual std::exception_ptr failureCause() const { return nullptr; }
};

// Keeps what runs a stream's executor (the client's network thread) alive as long as the
// session holds the stream: the session may outlive the client that made it.
template <typename Keeper>
class KeeperBoundStream final : public IByteStream {
 public:
  KeeperBoundStream(std::shared_ptr<Keeper> keeper, std::shared_ptr<IByteStream> stream)
      : keeper_(std::move(keeper)), stream_(std::move(stream)) {}
  asio::any_io_executor executor() override { return stream_->executor(); }
  void AsyncReadSome(std::span<uint8_t> buffer, Handler handler) override {
    stream_->AsyncReadSome(buffer, std::move(handler));
  }
  void AsyncWriteAll(std::span<const uint8_t> data, Handler handler) override {
    stream_->AsyncWriteAll(data, std::move(handler));
  }
  void Close() override { stream_->Close(); }
  std::exception_ptr failureCause() const override { return stream_->failureCause(); }

 private:
  std::shared_ptr<Keeper> keeper_;  // declared first: destroyed after the stream
  std::shared_ptr<IByteStream> stream_;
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
