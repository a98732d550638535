#include "platform/SynthesizedInput.h"

#include <algorithm>

namespace qln {

SynthesizedInputLedger::SynthesizedInputLedger(Clock now)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

SynthesizedInputLedger& SynthesizedInputLedger::Process() {
  static SynthesizedInputLedger ledger;
  return ledger;
}

void SynthesizedInputLedger::Note(Kind kind, uint32_t detail) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  DropStale(now);
  if (notes_.size() >= kMaxNotes) notes_.pop_front();
  notes_.push_back({kind, detail, now});
}

bool SynthesizedInputLedger::TakeOwn(Kind kind, uint32_t detail) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  DropStale(now);
  const auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Entry& e) {
    return e.kind == kind && e.detail == detail;
  });
  if (it == notes_.end()) return false;
  notes_.erase(it);
  return true;
}

void SynthesizedInputLedger::Clear() {
  std::lock_guard lock(mutex_);
  notes_.clear();
}

void SynthesizedInputLedger::DropStale(std::chrono::steady_clock::time_point now) {
  while (!notes_.empty() && now - notes_.front().at > kMatchWindow) notes_.pop_front();
}

}  // namespace qln
