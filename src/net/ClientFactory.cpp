#include "net/ClientFactory.h"

#include <stdexcept>

#include "net/rtmp/QlnRTMPClient.h"
#include "net/rtmpe/QlnRTMPEClient.h"
#include "net/rtmps/QlnRTMPSClient.h"

namespace qln::rtmp {
namespace {

std::function<std::shared_ptr<BaseRTMPClientHandler>(bool)> NotBuilt(const char* transport) {
  return [transport](bool) -> std::shared_ptr<BaseRTMPClientHandler> {
    throw std::runtime_error(std::string("The ") + transport + " transport is not available");
  };
}

template <typename Client>
std::function<std::shared_ptr<BaseRTMPClientHandler>(bool)> Maker() {
  return [](bool useProxy) -> std::shared_ptr<BaseRTMPClientHandler> {
    return std::make_shared<Client>(useProxy);
  };
}

}  // namespace

ClientFactory DefaultClientFactory() {
  return {Maker<QlnRTMPClient>(), Maker<QlnRTMPSClient>(), Maker<QlnRTMPEClient>(), NotBuilt("rtmpt")};
}

}  // namespace qln::rtmp
