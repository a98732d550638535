#include "support/peers/ClipboardManagerStandIn.h"

#include <stdexcept>

#include "support/fakes/WaitUntil.h"

namespace qln::test {

ClipboardManagerStandIn::ClipboardManagerStandIn(const std::string& display) {
  Subprocess::Options run;
  run.argv = {QLN_CLIPBOARD_MANAGER};
  run.env = {"DISPLAY=" + display};
  run.stdoutPath = dir_ / "manager.out";
  run.stderrPath = dir_ / "manager.err";
  process_ = std::make_unique<Subprocess>(run);
  const bool ready = WaitUntil(
      [&] {
        const auto lines = Lines();
        return (!lines.empty() && lines.front() == "ready") || !process_->Running();
      },
      std::chrono::seconds(30));
  // The wait also ends when the process exits, so the first line is checked again here.
  if (!ready || Lines().empty() || Lines().front() != "ready") {
    throw std::runtime_error("The clipboard-manager stand-in did not start: " +
                             ReadFile(dir_ / "manager.err"));
  }
}

ClipboardManagerStandIn::~ClipboardManagerStandIn() = default;

std::vector<std::string> ClipboardManagerStandIn::Lines() const {
  return ReadLines(dir_ / "manager.out");
}

}  // namespace qln::test
