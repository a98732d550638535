#include "net/ClientFactory.h"

#include "net/rtmp/QlnRTMPClient.h"
#include "net/rtmp/QlnRTMPEClient.h"
#include "net/rtmp/QlnRTMPSClient.h"
#include "net/rtmp/QlnRTMPTClient.h"

namespace qln::rtmp {
namespace {

template <typename Client>
std::function<std::shared_ptr<BaseRTMPClientHandler>(bool)> Maker() {
  return [](bool useProxy) -> std::shared_ptr<BaseRTMPClientHandler> {
    return std::make_shared<Client>(useProxy);
  };
}

}  // namespace

ClientFactory DefaultClientFactory() {
  return {Maker<QlnRTMPClient>(), Maker<QlnRTMPSClient>(), Maker<QlnRTMPEClient>(), Maker<QlnRTMPTClient>()};
}

}  // namespace qln::rtmp
