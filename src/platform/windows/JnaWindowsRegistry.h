#pragma once
// Reads under HKEY_CURRENT_USER, as proxy discovery needs them.
#include "platform/IRegistry.h"

namespace qln {

class JnaWindowsRegistry final : public IRegistry {
 public:
  int32_t GetIntValueCurrentUser(const std::string& keyPath,
                                 const std::string& valueName) override;
  std::string GetStrValueCurrentUser(const std::string& keyPath,
                                     const std::string& valueName) override;
};

}  // namespace qln
