#pragma once
// The desktop's clipboard for remote control, through Qt, whose clipboard lives on the GUI
// thread (GuiThread.h): every operation runs there and the calling worker waits for its answer,
// at most `limit` (the one wait for the GUI thread besides a modal box, rule 5). Called on the
// GUI thread itself, an operation runs at once. Without an application object, or when the GUI
// thread does not answer in time, an operation fails (logged) and a late one does nothing.
#include <chrono>
#include <functional>
#include <memory>

#include "logger/QlnLogger.h"
#include "platform/IClipboard.h"

namespace qln {

class GuiClipboard final : public IClipboard {
 public:
  // Long enough for Qt to fetch a large content from another program (which it does on the
  // GUI thread, with time-outs of its own); short enough that a stop is never held up long.
  static constexpr std::chrono::milliseconds kGuiWait{3000};

  explicit GuiClipboard(std::chrono::milliseconds limit = kGuiWait);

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
