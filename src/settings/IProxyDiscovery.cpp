#include "settings/IProxyDiscovery.h"

#include <mutex>

namespace qln {
namespace {

class NoProxyDiscovery final : public IProxyDiscovery {
 public:
  void initProxy() override {}
  DiscoveredProxy Result() const override { return {}; }
  std::string SystemProxyFor(const std::string&) override { return {}; }
};

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<IProxyDiscovery>& Current() {
  static std::shared_ptr<IProxyDiscovery> current = std::make_shared<NoProxyDiscovery>();
  return current;
}

}  // namespace

std::shared_ptr<IProxyDiscovery> GetProxyDiscovery() {
  std::lock_guard lock(Mutex());
  return Current();
}

void SetProxyDiscovery(std::shared_ptr<IProxyDiscovery> discovery) {
  std::lock_guard lock(Mutex());
  Current() = discovery ? std::move(discovery) : std::make_shared<NoProxyDiscovery>();
}

}  // namespace qln
