#include "net/transport/SocketOpener.h"

#include "tools/PropertyStore.h"

namespace qln::rtmp {
namespace {

// The stream of an rtmps session; the context outlives the stream that uses it.
class TlsByteStream final : public IByteStream {
 public:
  TlsByteStream(std::shared_ptr<asio::ssl::context> context, std::unique_ptr<TlsStream> stream)
      : context_(std::move(context)), stream_(std::move(stream)) {}
  asio::any_io_executor executor() override { return stream_->get_executor(); }
  void AsyncReadSome(std::span<uint8_t> buffer, Handler handler) override {
    stream_->async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(handler));
  }
  void AsyncWriteAll(std::span<const uint8_t> data, Handler handler) override {
    asio::async_write(*stream_, asio::buffer(data.data(), data.size()), std::move(handler));
  }
  void Close() override {
    // No close_notify: the session is over either way, and the peer may no longer read.
    std::error_code ignored;
    stream_->lowest_layer().shutdown(TcpSocket::shutdown_both, ignored);
    stream_->lowest_layer().close(ignored);
  }

 private:
  std::shared_ptr<asio::ssl::context> context_;
  std::unique_ptr<TlsStream> stream_;
};

std::shared_ptr<IByteStream> ToByteStream(ConnectedStream stream) {
  if (stream.tls) return std::make_shared<TlsByteStream>(std::move(stream.tlsContext), std::move(stream.tls));
  return std::make_shared<SocketByteStream<TcpSocket>>(std::move(*stream.socket));
}

}  // namespace

SocketOpener::SocketOpener(asio::io_context& io, std::string host, int port, ConnectOptions options)
    : host_(std::move(host)), port_(port), options_(std::move(options)), connector_(SocketConnector::Create(io)) {}

void SocketOpener::Start(Opened opened) {
  connector_->Start(host_, port_, options_,
                    [opened = std::move(opened)](std::exception_ptr failure, ConnectedStream stream) {
                      opened(failure, failure ? nullptr : ToByteStream(std::move(stream)));
                    });
}

bool SocketOpener::AwaitOutcome(std::chrono::milliseconds bound) { return connector_->WaitForCompletion(bound); }

void SocketOpener::Stop() { connector_->Stop(); }

SocketRoad::SocketRoad(bool tls, bool useProxy,
                       std::vector<eProxyAuthMethod> preferredAuthMethods,
                       NtlmContextFactory ntlmContextFactory,
                       std::chrono::milliseconds connectTimeout)
    : throughProxy_(ProxyActive(useProxy)) {
  options_.tls = tls;
  options_.preferredAuthMethods = std::move(preferredAuthMethods);
  options_.ntlmContextFactory = std::move(ntlmContextFactory);
  options_.connectTimeout = connectTimeout;
}

bool SocketRoad::ProxyActive(bool useProxy) {
  return useProxy && PropertyStore::Get("proxyActive").has_value();
}

std::shared_ptr<IStreamOpener> SocketRoad::Opener(asio::io_context& io, const std::string& host, int port) {
  ConnectOptions options = options_;
  if (throughProxy_) options.proxy = ProxyAddress::FromProperties();
  return std::make_shared<SocketOpener>(io, host, port, std::move(options));
}

}  // namespace qln::rtmp
