#include "support/peers/InputProbe.h"

#include <stdexcept>
#include <thread>

#include "support/fakes/Bytes.h"
#include "support/fakes/WaitUntil.h"
#include "support/peers/XvfbServer.h"

namespace qln::test {
namespace {

// The probe's UTF-8 hex; "-" stands for the empty text.
std::string TextOf(const std::string& hex) {
  const auto bytes = FromHex(hex == "-" ? std::string() : hex);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

InputProbe::InputProbe(const std::string& display, std::chrono::milliseconds pasteDelay) {
  Subprocess::Options run;
  run.argv = {QLN_INPUT_PROBE};
  if (pasteDelay.count() > 0) {
    run.argv.insert(run.argv.end(), {"--paste-delay-ms", std::to_string(pasteDelay.count())});
  }
  // The probe must be a real X client, whatever the tests themselves run on.
  run.env = XvfbServer::QtProgramEnvironment(display, dir_.path());
  run.stdoutPath = dir_ / "probe.out";
  run.stderrPath = dir_ / "probe.err";
  process_ = std::make_unique<Subprocess>(run);
  if (!WaitForLine([](const std::string& line) { return line == "ready"; },
                   std::chrono::seconds(30))) {
    throw std::runtime_error("The input probe did not get the focus: " +
                             ReadFile(dir_ / "probe.err"));
  }
}

InputProbe::~InputProbe() = default;

std::vector<std::string> InputProbe::Lines() const {
  return ReadLines(dir_ / "probe.out");
}

std::optional<std::string> InputProbe::WaitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  std::optional<std::string> found;
  WaitUntil(
      [&] {
        for (const auto& line : Lines()) {
          if (match(line)) {
            found = line;
            return true;
          }
        }
        return !process_->Running();
      },
      timeout);
  return found;
}

std::string InputProbe::WaitForText(const std::string& text, std::chrono::milliseconds timeout) {
  const auto lastText = [this] {
    std::string last;
    for (const auto& line : Lines()) {
      if (line.rfind("text ", 0) == 0) last = TextOf(line.substr(5));
    }
    return last;
  };
  // The text as it stands now: the same text may have passed by on the way.
  WaitUntil([&] { return lastText() == text || !process_->Running(); }, timeout);
  return lastText();
}

}  // namespace qln::test
