#pragma once
// Reads under the current user's registry hive (Windows), as proxy discovery needs them. The
// Windows layer implements it; elsewhere the platform has none.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace qln {

// A missing key or value, or a value of another type than asked.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // A REG_DWORD value under HKEY_CURRENT_USER\keyPath. Throws RegistryError.
  virtual int32_t GetIntValueCurrentUser(const std::string& keyPath,
                                         const std::string& valueName) = 0;
  // A REG_SZ (or REG_EXPAND_SZ, unexpanded) value as UTF-8. Throws RegistryError.
  virtual std::string GetStrValueCurrentUser(const std::string& keyPath,
                                             const std::string& valueName) = 0;
};

}  // namespace qln
