#include "platform/IInputSynthesis.h"

#include <stdexcept>

#if defined(__linux__)
#include "platform/linux/XcbInputSynthesis.h"
#elif defined(_WIN32)
#include "platform/windows/WinInputSynthesis.h"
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
#elif defined(_WIN32)
  return std::make_unique<WinInputSynthesis>();
#elif defined(__APPLE__)
  return CreateMacInputSynthesis();
#else
  throw std::runtime_error("No input synthesis on this platform yet");
#endif
}

}  // namespace qln
