#include "platform/HeldInput.h"

#include <mutex>
#include <set>

#include "logger/QlnLogger.h"

namespace qln {
namespace {

struct Registry {
  std::mutex mutex;  // held while the releases run: an unregistration waits for them
  std::set<const std::function<void()>*> releases;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

HeldInputRegistration::HeldInputRegistration(std::function<void()> release)
    : release_(std::move(release)) {
  std::lock_guard lock(registry().mutex);
  registry().releases.insert(&release_);
}

HeldInputRegistration::~HeldInputRegistration() {
  std::lock_guard lock(registry().mutex);
  registry().releases.erase(&release_);
}

void ReleaseAllHeldInput() {
  std::lock_guard lock(registry().mutex);
  for (const auto* release : registry().releases) {
    try {
      (*release)();
    } catch (...) {
      QlnLogger::GetLogger("HeldInput")->error(
          QlnLogger::GetStrStackTrace(std::current_exception()));
    }
  }
}

}  // namespace qln
