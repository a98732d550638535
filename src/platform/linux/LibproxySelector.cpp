// The desktop's proxy settings through libproxy: it reads the proxy environment variables, the
// GNOME and KDE settings (through its plugins, when the desktop installed them) and runs PAC
// scripts, and answers with URL-like texts such as "http://host:3128" or "direct://".
#include <proxy.h>

#include <mutex>
#include <stdexcept>

#include "platform/ISystemProxy.h"

namespace qln::platform {
namespace {

struct FactoryFree {
  void operator()(pxProxyFactory* factory) const { px_proxy_factory_free(factory); }
};

class LibproxySelector final : public ISystemProxySelector {
 public:
  std::vector<SystemProxy> Select(const std::string& url) override {
    std::lock_guard lock(mutex_);
    // Made on first use: creating it loads libproxy's modules.
    if (!factory_) factory_.reset(px_proxy_factory_new());
    if (!factory_) throw std::runtime_error("libproxy could not be initialised");
    char** answer = px_proxy_factory_get_proxies(factory_.get(), url.c_str());
    if (!answer) throw std::runtime_error("libproxy gave no answer for " + url);
    std::vector<SystemProxy> proxies;
    for (char** entry = answer; *entry; ++entry) {
      // An entry we cannot read is one we cannot use either.
      SystemProxy proxy{SystemProxy::eType::Other, {}, 0};
      if (auto parsed = ParseProxyUrl(*entry)) proxy = *parsed;
      proxies.push_back(std::move(proxy));
    }
    px_proxy_factory_free_proxies(answer);
    return proxies;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<pxProxyFactory, FactoryFree> factory_;
};

}  // namespace

std::shared_ptr<ISystemProxySelector> CreateSystemProxySelector() {
  return std::make_shared<LibproxySelector>();
}

}  // namespace qln::platform
