#include "platform/IWindowTools.h"

// Windows builds take theirs from platform/windows/.
#ifndef _WIN32

namespace qln::platform {
namespace {

class NoWindowTools final : public IWindowTools {
 public:
  void SetForegroundWindow(const std::string&) override {}
};

}  // namespace

std::shared_ptr<IWindowTools> PlatformWindowTools() {
  static const auto tools = std::make_shared<NoWindowTools>();
  return tools;
}

}  // namespace qln::platform

#endif
