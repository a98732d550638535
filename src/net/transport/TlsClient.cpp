#include "net/transport/TlsClient.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace qln::rtmp {

std::shared_ptr<asio::ssl::context> MakeTlsClientContext() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_default_verify_paths();
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

void PrepareTlsClientStream(TlsStream& stream, const std::string& host) {
  SSL* ssl = stream.native_handle();
  asio::error_code notAnAddress;
  asio::ip::make_address(host, notAnAddress);
  if (notAnAddress) {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, host.c_str()) != 1) {
      throw std::system_error(asio::error::invalid_argument, "Invalid TLS host name " + host);
    }
  } else if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
    throw std::system_error(asio::error::invalid_argument, "Invalid TLS host address " + host);
  }
  stream.set_verify_mode(asio::ssl::verify_peer);
}

std::string DescribeTlsFailure(TlsStream& stream, const std::error_code& error) {
  const long verify = SSL_get_verify_result(stream.native_handle());
  if (verify != X509_V_OK) {
    return std::string("certificate verification failed: ") + X509_verify_cert_error_string(verify);
  }
  return error.message();
}

}  // namespace qln::rtmp
