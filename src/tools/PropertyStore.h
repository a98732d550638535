#pragma once
// Process-wide properties that several subsystems publish and read (the discovered proxy:
// "http.proxyHost", "http.proxyPort", "proxyActive"). Thread-safe.
#include <optional>
#include <string>

namespace qln {

class PropertyStore {
 public:
  static void Set(const std::string& key, const std::string& value);
  static void Remove(const std::string& key);
  static std::optional<std::string> Get(const std::string& key);
};

}  // namespace qln
