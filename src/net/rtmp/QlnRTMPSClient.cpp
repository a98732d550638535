#include "net/rtmp/QlnRTMPSClient.h"

#include "logger/QlnLogger.h"

namespace qln::rtmp {
namespace {

Logger& Log() {
  static Logger log = QlnLogger::GetLogger("QlnRTMPSClient");
  return log;
}

std::string Message(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

QlnRTMPSClient::QlnRTMPSClient(bool useProxy, Settings settings) : RTMPClient(std::move(settings)) {
  setTransport({.throughProxy = ProxyRoad(useProxy), .tls = true});
  setProtocol("rtmps");
  Log()->debug("RTMPS client, {}", throughProxy() ? "through the proxy" : "direct");
}

void QlnRTMPSClient::connectFailed(std::exception_ptr failure) {
  Log()->warn("Exception caught {}", Message(failure));
  if (Log()->should_log(spdlog::level::debug)) {
    Log()->error("Exception detail {}", QlnLogger::GetStrStackTrace(failure));
  }
  RTMPClient::connectFailed(failure);
}

}  // namespace qln::rtmp
