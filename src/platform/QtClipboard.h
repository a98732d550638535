#pragma once
// The desktop's clipboard through Qt, whose clipboard lives on the GUI thread: every operation
// is posted there and the calling worker waits for the answer, at most `limit`. The GUI thread
// never waits for anybody: called there, an operation runs at once. Without a GUI
// application, or when the GUI thread does not answer in time, an operation fails (logged).
#include <chrono>
#include <functional>
#include <memory>

#include "logger/QlnLogger.h"
#include "platform/IClipboard.h"

namespace qln {

class QtClipboard final : public IClipboard {
 public:
  // Long enough for Qt to fetch a large content from another program (which it does on the
  // GUI thread, with time-outs of its own); short enough that a stop is never held up long.
  static constexpr std::chrono::milliseconds kGuiWait{3000};

  explicit QtClipboard(std::chrono::milliseconds limit = kGuiWait);

  std::optional<ClipboardContent> Save() override;
  bool SetText(const std::string& text) override;
  std::optional<std::string> Text() override;
  bool RestoreIfUnchanged(const ClipboardContent& saved) override;

 private:
  struct GuiState;

  // Runs job on the GUI thread and returns its result; nullopt on failure or time-out.
  template <class T>
  std::optional<T> OnGuiThread(const char* what, std::function<T(GuiState&)> job);

  std::chrono::milliseconds limit_;
  Logger log_;
  // What this object last put on the clipboard; touched on the GUI thread only, and shared
  // with the jobs so that a job still queued when the object goes finds it alive.
  std::shared_ptr<GuiState> gui_;
};

}  // namespace qln
