#pragma once
#include <string>
#include <string_view>

namespace qln {

class Version {
 public:
  static std::string GetVersion();
  // True when current is at least required, comparing dotted (or comma-separated) integers.
  // A part that is not a 32-bit decimal integer answers false.
  static bool CheckIsValidVersion(std::string_view current, std::string_view required);
};

}  // namespace qln
