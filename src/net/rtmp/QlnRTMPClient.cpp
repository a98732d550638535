#include "net/rtmp/QlnRTMPClient.h"

#include "logger/QlnLogger.h"

namespace qln::rtmp {

QlnRTMPClient::QlnRTMPClient(bool useProxy, Settings settings) : RTMPClient(std::move(settings)) {
  setTransport({.throughProxy = ProxyRoad(useProxy), .tls = false});
  QlnLogger::GetLogger("QlnRTMPClient")->debug("RTMP client, {}", throughProxy() ? "through the proxy" : "direct");
}

}  // namespace qln::rtmp
