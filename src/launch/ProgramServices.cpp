#include "launch/ProgramServices.h"

#include <mutex>
#include <optional>

#include "launch/ProcessExit.h"
#include "tools/ThreadTimerService.h"

namespace qln {
namespace {

struct Built {
  std::mutex mutex;  // guards services
  std::optional<QlnApp::Services> services;
};

Built& built() {
  static Built b;
  return b;
}

}  // namespace

QlnApp::Services ProgramServices() {
  auto& b = built();
  std::lock_guard lock(b.mutex);
  if (!b.services) {
    auto timers = std::make_shared<ThreadTimerService>("Timer");
    auto platform = MakeSessionPlatform([](int status) { EndProcess(status); });
    b.services = QlnApp::Services{MakeSessionParts(platform, timers), platform, timers};
  }
  return *b.services;
}

void SetProgramServices(QlnApp::Services services) {
  auto& b = built();
  std::lock_guard lock(b.mutex);
  b.services = std::move(services);
}

}  // namespace qln
