#include "settings/ParameterDownload.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

#include "settings/IProxyDiscovery.h"
#include "settings/SSLTrustManager.h"
#include "tools/JavaText.h"

namespace qln {
namespace {

constexpr long kMaxRedirects = 5;
// The answer is one short line; anything much larger is not our server.
constexpr size_t kMaxAnswerBytes = 1 << 20;

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Body {
  std::string text;
  bool tooLarge = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t length = size * count;
  if (body->text.size() + length > kMaxAnswerBytes) {
    body->tooLarge = true;
    return 0;
  }
  body->text.append(data, length);
  return length;
}

// An explicit proxy when discovery took it from the settings file or the registry, the
// system's selection when discovery found it there, and never the proxy environment
// variables: "" switches libcurl's own environment lookup off.
std::string ProxyFor(const std::string& address) {
  const auto discovery = GetProxyDiscovery();
  const DiscoveredProxy found = discovery->Result();
  if (!found.isProxyFound) return {};
  if (found.isDetectByRegistry || found.isDetectByConfigFile) {
    const auto port = jtext::ParseInt(found.HttpProxyPort);
    if (!port) throw std::runtime_error("For input string: \"" + found.HttpProxyPort + "\"");
    return "http://" + found.HttpProxyHost + ":" + std::to_string(*port);
  }
  return discovery->SystemProxyFor(address);
}

void Check(CURLcode rc, const char* errorBuffer) {
  if (rc == CURLE_OK) return;
  throw std::runtime_error(*errorBuffer ? errorBuffer : curl_easy_strerror(rc));
}

std::string JoinLines(const std::string& text) {
  std::string joined;
  joined.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n') joined += c;
  }
  return joined;
}

}  // namespace

std::string ParameterDownload::Get(const std::string& address, const DownloadLimits& limits) {
  static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (globalInit != CURLE_OK) throw std::runtime_error(curl_easy_strerror(globalInit));
  if (jtext::ToLowerAscii(address.substr(0, 8)) != "https://") {
    throw std::runtime_error("Not an HTTPS address");
  }
  const std::string proxy = ProxyFor(address);

  const std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("cannot create an HTTP request");
  CURL* request = curl.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Body body;
  Check(curl_easy_setopt(request, CURLOPT_ERRORBUFFER, errorBuffer), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_URL, address.c_str()), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_PROTOCOLS_STR, "https"), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_REDIR_PROTOCOLS_STR, "https"), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_FOLLOWLOCATION, 1L), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_MAXREDIRS, kMaxRedirects), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_PROXY, proxy.c_str()), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connectTimeout.count())), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(limits.totalTimeout.count())), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_NOSIGNAL, 1L), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_FAILONERROR, 1L), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_WRITEFUNCTION, CollectBody), errorBuffer);
  Check(curl_easy_setopt(request, CURLOPT_WRITEDATA, &body), errorBuffer);
  std::string trustError;
  if (!SSLTrustManager::Apply(request, trustError)) throw std::runtime_error(trustError);

  const CURLcode rc = curl_easy_perform(request);
  if (body.tooLarge) throw std::runtime_error("The answer is larger than expected");
  Check(rc, errorBuffer);
  return JoinLines(body.text);
}

}  // namespace qln
