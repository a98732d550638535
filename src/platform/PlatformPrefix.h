#pragma once
// The registry, the system proxy selection and the NTLM context once had a namespace of their
// own, and code above this layer still names their types with a platform:: prefix. The prefix
// now stands for qln itself, where the whole layer lives; new code leaves it out.
namespace qln {
namespace platform = ::qln;
}  // namespace qln
