#pragma once
// One HTTPS GET of a launch's parameters. Runs on the launching thread, so it is bounded by
// time-outs: a server that never answers must end the launch with a failure, not hang it.
#include <chrono>
#include <string>

namespace qln {

struct DownloadLimits {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds totalTimeout{30000};
};

class ParameterDownload {
 public:
  // The answer body with its line ends removed (lines joined without separators). Throws
  // std::runtime_error with libcurl's failure text on any failure: an address or redirect that
  // is not HTTPS, a certificate or host name that does not verify, an HTTP error status, a
  // proxy or network failure, a time-out.
  static std::string Get(const std::string& address, const DownloadLimits& limits = {});
};

}  // namespace qln
