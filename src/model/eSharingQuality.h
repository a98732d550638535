#pragma once
#include <string>

namespace qln {

// The capture profile.
enum class eSharingQuality {
  Performance = 1,  // 15-bit colour, the default
  Quality = 2,      // 24-bit colour
};

inline eSharingQuality GeteSharingQuality(int value) {
  return value == 2 ? eSharingQuality::Quality : eSharingQuality::Performance;
}
inline int getValue(eSharingQuality quality) { return static_cast<int>(quality); }
inline std::string getStrValue(eSharingQuality quality) {
  return quality == eSharingQuality::Quality ? "Quality" : "Performance";
}

}  // namespace qln
