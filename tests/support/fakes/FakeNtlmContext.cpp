#include "support/fakes/FakeNtlmContext.h"

#include <cstring>

namespace qln::test {
namespace {

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kNegotiateUnicode = 0x00000001;
constexpr uint32_t kNegotiateOem = 0x00000002;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kNegotiateNtlm = 0x00000200;
constexpr uint32_t kAlwaysSign = 0x00008000;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Utf16Le(const std::string& ascii) {
  std::vector<uint8_t> out;
  for (const char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> Header(uint32_t type) {
  std::vector<uint8_t> out(kSignature, kSignature + 8);
  Put32(out, type);
  return out;
}

}  // namespace

FakeNtlmContext::FakeNtlmContext(std::string domain, std::string user, std::shared_ptr<Record> record)
    : domain_(std::move(domain)), user_(std::move(user)), record_(std::move(record)) {
  if (record_) ++record_->created;
}

NtlmContextFactory FakeNtlmContext::Factory(std::string domain, std::string user,
                                                      std::shared_ptr<Record> record) {
  return [=]() -> std::unique_ptr<INtlmContext> {
    return std::make_unique<FakeNtlmContext>(domain, user, record);
  };
}

// Type 1: signature, type, flags, empty domain and workstation buffers.
std::vector<uint8_t> FakeNtlmContext::InitialToken() const {
  std::vector<uint8_t> out = Header(1);
  Put32(out, kNegotiateUnicode | kNegotiateOem | kRequestTarget | kNegotiateNtlm | kAlwaysSign);
  for (int i = 0; i < 2; ++i) {
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
  }
  return out;
}

// Type 3: signature, type, six security buffers (LM, NT, domain, user, workstation, session
// key) as length, capacity, offset, then flags, then the payload the buffers point into.
std::vector<uint8_t> FakeNtlmContext::RespondToChallenge(std::span<const uint8_t> challenge) {
  if (released_) throw NtlmContextError("context released");
  if (challenge.size() < 12 || std::memcmp(challenge.data(), kSignature, 8) != 0 || challenge[8] != 2) {
    throw NtlmContextError("not an NTLM challenge");
  }
  if (record_) record_->challenges.emplace_back(challenge.begin(), challenge.end());
  released_ = true;
  const std::vector<uint8_t> lm(24, 0x11);
  const std::vector<uint8_t> nt(24, 0x22);
  const std::vector<uint8_t> domain = Utf16Le(domain_);
  const std::vector<uint8_t> user = Utf16Le(user_);
  const std::vector<uint8_t> workstation = Utf16Le("TESTHOST");
  const std::vector<const std::vector<uint8_t>*> fields = {&lm, &nt, &domain, &user, &workstation};

  std::vector<uint8_t> out = Header(3);
  uint32_t offset = 64;
  for (const auto* field : fields) {
    Put16(out, static_cast<uint16_t>(field->size()));
    Put16(out, static_cast<uint16_t>(field->size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(field->size());
  }
  Put16(out, 0);  // no session key
  Put16(out, 0);
  Put32(out, offset);
  Put32(out, kNegotiateUnicode | kRequestTarget | kNegotiateNtlm | kAlwaysSign);
  for (const auto* field : fields) out.insert(out.end(), field->begin(), field->end());
  return out;
}

// Type 2: signature, type, empty target name buffer, flags, 8-byte server challenge, 8 reserved.
std::vector<uint8_t> FakeNtlmContext::Challenge() {
  std::vector<uint8_t> out = Header(2);
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, 48);
  Put32(out, kNegotiateUnicode | kNegotiateNtlm);
  for (uint8_t b = 1; b <= 8; ++b) out.push_back(b);
  for (int i = 0; i < 8; ++i) out.push_back(0);
  for (int i = 0; i < 16; ++i) out.push_back(0);  // target info buffer (empty)
  return out;
}

}  // namespace qln::test
