#include "settings/SSLTrustManager.h"

#include <mutex>

namespace qln {
namespace {

struct HttpsDefaults {
  std::string testCaBundle;
};

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

HttpsDefaults& Defaults() {
  static HttpsDefaults defaults;
  return defaults;
}

}  // namespace

// libcurl starts every request with the system store, chain validation and host-name
// checks; Apply sets them explicitly on each request, so there is nothing process-wide to swap.
void SSLTrustManager::init() {}

bool SSLTrustManager::Apply(CURL* request, std::string& error) {
  std::string caBundle;
  {
    std::lock_guard lock(Mutex());
    caBundle = Defaults().testCaBundle;
  }
  CURLcode rc = curl_easy_setopt(request, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(request, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc == CURLE_OK && !caBundle.empty()) {
    rc = curl_easy_setopt(request, CURLOPT_CAINFO, caBundle.c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(request, CURLOPT_CAPATH, nullptr);
  }
  if (rc != CURLE_OK) {
    error = curl_easy_strerror(rc);
    return false;
  }
  return true;
}

void SSLTrustManager::SetTestCaBundle(const std::string& path) {
  std::lock_guard lock(Mutex());
  Defaults().testCaBundle = path;
}

}  // namespace qln
