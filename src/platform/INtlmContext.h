#pragma once
// The logged-on user's NTLM security context, used to answer a proxy's authentication demand
// without asking the user for a password. One context serves one exchange: it yields the
// negotiate token when created, then one authenticate token for the proxy's challenge.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace qln {

class NtlmContextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class INtlmContext {
 public:
  virtual ~INtlmContext() = default;
  // The negotiate (type 1) message, available as soon as the context exists.
  virtual std::vector<uint8_t> InitialToken() const = 0;
  // The authenticate (type 3) message answering the proxy's challenge (type 2). The context is
  // released afterwards; a second call fails. Throws NtlmContextError.
  virtual std::vector<uint8_t> RespondToChallenge(std::span<const uint8_t> challenge) = 0;
};

// Creates a context; throws NtlmContextError when the platform cannot provide one.
using NtlmContextFactory = std::function<std::unique_ptr<INtlmContext>()>;

// The current user's context for the "NTLM" package, as an NtlmContextFactory: where the
// platform has none (everywhere but Windows) it throws NtlmContextError, and nothing prefers
// NTLM there, so it is never asked for.
std::unique_ptr<INtlmContext> CreateCurrentUserNtlmContext();

}  // namespace qln
