#include "platform/IInputSynthesis.h"

#include <stdexcept>

#if defined(_WIN32)
#include "platform/windows/WinInputSynthesis.h"
#endif

namespace qln {

std::unique_ptr<IInputSynthesis> CreatePlatformInputSynthesis() {
#if defined(_WIN32)
  return std::make_unique<WinInputSynthesis>();
#else
  throw std::runtime_error("No input synthesis on this platform yet");
#endif
}

}  // namespace qln
