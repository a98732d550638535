#pragma once
// The system's proxy selection on Linux: what the desktop is set to, read through libproxy.
#include <memory>

#include "platform/ISystemProxy.h"

namespace qln {

std::shared_ptr<ISystemProxySelector> CreateLibproxySelector();

}  // namespace qln
