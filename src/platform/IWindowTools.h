#pragma once
// Window tools of the desktop, as the orchestrator needs them: returning the user to the
// conferencing window after an annotation pause and when the program closes. The Windows layer
// implements them; elsewhere the platform has none.
#include <memory>
#include <string>

namespace qln {

class IWindowTools {
 public:
  virtual ~IWindowTools() = default;
  // Brings the first top-level window (in the desktop's order, topmost first) whose title
  // contains the text to the front, restoring it when minimised. Blocks for up to half a second;
  // raises nothing and reports nothing.
  virtual void SetForegroundWindow(const std::string& titlePart) = 0;
};

}  // namespace qln
