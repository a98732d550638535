#include "platform/INtlmContext.h"

#include "platform/Platform.h"

namespace qln {

std::unique_ptr<INtlmContext> CreateCurrentUserNtlmContext() {
  if (auto context = CurrentPlatform().CreateNtlmContext()) return context;
  throw NtlmContextError("NTLM single sign-on is only available on Windows");
}

}  // namespace qln
