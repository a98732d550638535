#include "tools/PropertyStore.h"

#include <map>
#include <mutex>

namespace qln {
namespace {

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::string>& Values() {
  static std::map<std::string, std::string> values;
  return values;
}

}  // namespace

void PropertyStore::Set(const std::string& key, const std::string& value) {
  std::lock_guard lock(Mutex());
  Values()[key] = value;
}

void PropertyStore::Remove(const std::string& key) {
  std::lock_guard lock(Mutex());
  Values().erase(key);
}

std::optional<std::string> PropertyStore::Get(const std::string& key) {
  std::lock_guard lock(Mutex());
  const auto it = Values().find(key);
  if (it == Values().end()) return std::nullopt;
  return it->second;
}

}  // namespace qln
