#pragma once
// The TLS settings every HTTPS request of the process uses: the system's trusted certificate
// authorities with full chain validation, and the server certificate must match the host name.
#include <curl/curl.h>

#include <string>

namespace qln {

class SSLTrustManager {
 public:
  // Installs the defaults; calling it again leaves the same defaults in force. Never throws.
  static void init();

  // Applies the defaults in force to one request. False (with the reason in `error`) when
  // libcurl refuses one of them; the request must not go out then.
  static bool Apply(CURL* request, std::string& error);

  // Tests only: trust this CA bundle instead of the system store ("" restores the store).
  static void SetTestCaBundle(const std::string& path);
};

}  // namespace qln
