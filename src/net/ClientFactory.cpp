#include "net/ClientFactory.h"

#include "net/rtmp/QlnRTMPClient.h"
#include "net/rtmpe/QlnRTMPEClient.h"
#include "net/rtmps/QlnRTMPSClient.h"
#include "net/rtmpt/QlnRTMPTClient.h"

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
