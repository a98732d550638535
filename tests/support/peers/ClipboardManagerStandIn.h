#pragma once
// The clipboard-manager stand-in (clipmanager/ClipboardManager.cpp) on a test display: it keeps
// the clipboard's text when the clipboard's owner asks it to before ending, as a desktop's
// clipboard manager does, and serves it from then on.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/fakes/TestEnv.h"

namespace qln::test {

class ClipboardManagerStandIn {
 public:
  // Starts it on the display and waits until it is the display's clipboard manager; throws when
  // it does not get there.
  explicit ClipboardManagerStandIn(const std::string& display);
  ~ClipboardManagerStandIn();
  ClipboardManagerStandIn(const ClipboardManagerStandIn&) = delete;
  ClipboardManagerStandIn& operator=(const ClipboardManagerStandIn&) = delete;

  // What it reported so far: "ready", then "saved N" (bytes kept) or "refused" per request.
  std::vector<std::string> Lines() const;

 private:
  TempDir dir_;
  std::unique_ptr<Subprocess> process_;
};

}  // namespace qln::test
