#pragma once
// The input probe (probe/InputProbe.cpp) on a test display: a window in the top-left corner
// that reports the keys, buttons, wheel turns and text it receives.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes/TestEnv.h"

namespace qln::test {

class InputProbe {
 public:
  // Starts the probe on the display and waits until it has the keyboard focus; throws when it
  // does not get there. With a paste delay the probe asks for the clipboard's content that
  // long after the paste keys, as a busy program does.
  explicit InputProbe(const std::string& display,
                      std::chrono::milliseconds pasteDelay = std::chrono::milliseconds(0));
  ~InputProbe();
  InputProbe(const InputProbe&) = delete;
  InputProbe& operator=(const InputProbe&) = delete;

  // Every line reported so far.
  std::vector<std::string> Lines() const;
  // Waits until a line satisfies the condition; that line, or nullopt at the deadline.
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout);
  // Waits until the typed text stands at `text`; the text as it stands (UTF-8) either way.
  std::string WaitForText(const std::string& text, std::chrono::milliseconds timeout);

 private:
  TempDir dir_;
  std::unique_ptr<Subprocess> process_;
};

}  // namespace qln::test
