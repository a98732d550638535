#include "net/rtmp/ClientFactory.h"

#include <stdexcept>

namespace qln::rtmp {
namespace {

std::function<std::shared_ptr<BaseRTMPClientHandler>(bool)> NotBuilt(const char* transport) {
  return [transport](bool) -> std::shared_ptr<BaseRTMPClientHandler> {
    throw std::runtime_error(std::string("The ") + transport + " transport is not available");
  };
}

}  // namespace

ClientFactory DefaultClientFactory() {
  return {NotBuilt("rtmp"), NotBuilt("rtmps"), NotBuilt("rtmpe"), NotBuilt("rtmpt")};
}

}  // namespace qln::rtmp
