#include "platform/IRegistry.h"

// Windows builds take the registry from platform/windows/.
#ifndef _WIN32

namespace qln::platform {

std::shared_ptr<IRegistry> CreateCurrentUserRegistry() { return nullptr; }

}  // namespace qln::platform

#endif
