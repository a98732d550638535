#include "platform/IRegistry.h"

// Windows builds take the registry from platform/windows/.
#ifndef _WIN32

namespace qln::platform {
namespace {

class NoRegistry final : public IRegistry {
 public:
  int32_t GetIntValueCurrentUser(const std::string&, const std::string&) override { Refuse(); }
  std::string GetStrValueCurrentUser(const std::string&, const std::string&) override { Refuse(); }

 private:
  [[noreturn]] static void Refuse() {
    throw RegistryError("The registry exists on Windows only");
  }
};

}  // namespace

std::shared_ptr<IRegistry> PlatformRegistry() {
  static const auto registry = std::make_shared<NoRegistry>();
  return registry;
}

}  // namespace qln::platform

#endif
