#pragma once
// An NTLM security context for tests: well-formed negotiate (type 1) and authenticate (type 3)
// messages for a fixed user, with responses that no real server would accept (squid's
// ntlm_fake_auth takes any well-formed type 3 and reports its user).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/INtlmContext.h"

namespace qln::test {

class FakeNtlmContext : public INtlmContext {
 public:
  struct Record {
    std::vector<std::vector<uint8_t>> challenges;  // every challenge given to a context
    int created = 0;
  };

  FakeNtlmContext(std::string domain, std::string user, std::shared_ptr<Record> record);

  std::vector<uint8_t> InitialToken() const override;
  std::vector<uint8_t> RespondToChallenge(std::span<const uint8_t> challenge) override;

  // A factory for ProxyTunnelSettings / ConnectOptions that records what its contexts saw.
  static NtlmContextFactory Factory(std::string domain, std::string user,
                                              std::shared_ptr<Record> record);

  // Builds a type 2 message (challenge) as a proxy would send it.
  static std::vector<uint8_t> Challenge();

 private:
  std::string domain_;
  std::string user_;
  std::shared_ptr<Record> record_;
  bool released_ = false;
};

}  // namespace qln::test
