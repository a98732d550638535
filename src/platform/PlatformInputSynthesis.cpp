#include "platform/IInputSynthesis.h"

#if defined(__linux__)
#include "platform/linux/XcbInputSynthesis.h"
#endif

namespace qln {

#if defined(__APPLE__)
// platform/macos/MacInputSynthesis.cpp
std::unique_ptr<IInputSynthesis> CreateMacInputSynthesis();
#endif

std::unique_ptr<IInputSynthesis> CreatePlatformInputSynthesis() {
#if defined(__linux__)
  // The X display named by $DISPLAY, the one the screens are grabbed from.
  return std::make_unique<XcbInputSynthesis>();
#elif defined(__APPLE__)
  return CreateMacInputSynthesis();
#else
#error "no input synthesis for this platform yet"
#endif
}

}  // namespace qln
