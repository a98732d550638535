#pragma once
// TLS client side of "rtmps": the platform's standard trust store, the server certificate
// checked against the media server's host name, and the name sent as SNI.
#include <memory>
#include <string>
#include <system_error>

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

namespace qln::rtmp {

using TcpSocket = asio::ip::tcp::socket;
using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// A client context that trusts the system's certificate authorities (OpenSSL's default paths,
// which honour SSL_CERT_FILE and SSL_CERT_DIR) and verifies the peer.
std::shared_ptr<asio::ssl::context> MakeTlsClientContext();

// Readies a stream for a handshake with `host`: peer verification against the host name (or
// IP address), and the host name as SNI (never an address, as SNI carries names only).
void PrepareTlsClientStream(TlsStream& stream, const std::string& host);

// Why a handshake failed, in words: the certificate verification result when there is one.
std::string DescribeTlsFailure(TlsStream& stream, const std::error_code& error);

}  // namespace qln::rtmp
