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

  // How long the program's end waits for the desktop's clipboard manager (Qt's own wait is
  // 5 s; a manager answers within milliseconds).
  static constexpr std::chrono::milliseconds kManagerWait{3000};

  explicit GuiClipboard(std::chrono::milliseconds limit = kGuiWait);

  // At the program's end, while the clipboard still holds what a restore after a paste put back
  // (this process owns it then, and on X11 its content would go with the process): asks the
  // desktop's clipboard manager to keep that content, waiting at most `limit`. Any thread; on
  // the GUI thread, Qt's events are processed while it waits, since Qt answers the manager's
  // requests there.
  static void HandToClipboardManager(std::chrono::milliseconds limit = kManagerWait);

  std::optional<ClipboardContent> Save() override;
  bool SetText(const std::string& text) override;
  std::optional<std::string> Text() override;
  bool RestoreIfUnchanged(const ClipboardContent& saved) override;
  // Counted on X11 once a SetText ran (the requests for the content reach the GUI thread);
  // elsewhere nullopt.
  std::optional<std::uint64_t> Fetches() override;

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
