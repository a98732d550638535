#include "net/ClientFactory.h"

#include "net/rtmp/RTMPClient.h"

namespace qln::rtmp {
namespace {

std::function<std::shared_ptr<BaseRTMPClientHandler>(bool)> Maker(std::string scheme) {
  return [scheme](bool useProxy) -> std::shared_ptr<BaseRTMPClientHandler> {
    return std::make_shared<RTMPClient>(scheme, useProxy);
  };
}

}  // namespace

ClientFactory DefaultClientFactory() {
  return {Maker("rtmp"), Maker("rtmps"), Maker("rtmpe"), Maker("rtmpt")};
}

}  // namespace qln::rtmp
