#pragma once
// The logged-on Windows user's NTLM context through SSPI.
#include <memory>

#include "platform/INtlmContext.h"

namespace qln {

// Throws NtlmContextError when SSPI refuses the user's credentials or the negotiate token.
std::unique_ptr<INtlmContext> CreateWindowsNtlmContext();

}  // namespace qln
