#include "platform/INtlmContext.h"

// Windows builds take the SSPI implementation from platform/windows/.
#ifndef _WIN32

namespace qln::platform {

std::unique_ptr<INtlmContext> CreateCurrentUserNtlmContext() {
  throw NtlmContextError("NTLM single sign-on is only available on Windows");
}

}  // namespace qln::platform

#endif
