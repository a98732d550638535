#pragma once
// The GUI thread model. Every window of the program follows it; read it before touching src/ui.
//
// 1. Widgets live on the GUI thread only: the thread that created QApplication (main's thread)
//    creates, changes, shows and destroys every widget, and every widget handler runs there.
// 2. Every call that reaches a window from another thread (network I/O, capture, send queue,
//    mouse dispatch, timers) is posted to the GUI thread with RunOnGui and returns at once.
//    State that other threads read back (a pause flag, the handover flags) lives outside the
//    widgets, in atomics of the window's facade, never in a widget.
// 3. The GUI thread never waits for another thread: no join, no sleep, no blocking queue, no
//    lock held across a call into other subsystems. Timed steps (the toolbar's slide-in) are
//    QTimers on the GUI thread.
// 4. A widget handler that starts real work (stop, pause, settings, handover) hands it to an
//    OffGuiWorker; the orchestrator's stop joins capture and its close may wait seconds for the
//    network, so they never run on the GUI thread (QlnApp moves them off it if asked there).
// 5. Only a modal warning box (RunOnGuiAndWait) and remote control's clipboard (GuiClipboard,
//    which gives up after its limit) make a non-GUI caller wait for the GUI thread, and never
//    from a thread that the GUI thread itself may wait for (rule 3 makes that every thread).
// 6. Nothing escapes: a failure inside posted work or a worker's task is logged at error level
//    and dropped, never thrown into Qt's event loop or out of a thread.
#include <functional>
#include <memory>
#include <string>

namespace qln::gui {

// True on the GUI thread (the thread of the QCoreApplication); false when none exists.
bool IsGuiThread();

// Runs work on the GUI thread: at once when the caller is the GUI thread, else posted (the
// caller does not wait). Posted work, and what it holds, is destroyed on the GUI thread too.
// Without an application object the work cannot run: it is logged and dropped, and the result
// is false.
bool RunOnGui(std::function<void()> work);

// Queues work for a later turn of the GUI thread's event loop, even when called there: a long
// job done in slices this way lets the window system's events (a press) be handled between
// them. False, with the work dropped and logged, when there is no application object.
bool PostToGui(std::function<void()> work);

// Runs work on the GUI thread and returns when it has finished (modal boxes only, rule 5).
// False when it could not run (no application object).
bool RunOnGuiAndWait(std::function<void()> work);

// One thread of its own that runs, in the order they were posted, the tasks that widget
// handlers hand over (rule 4). Post never blocks. Destroying the worker never blocks either,
// whatever the thread (the GUI thread, or the worker's own task that tears its owner down):
// the thread finishes what is queued and ends, and the process's late joiner (JoinLater,
// tools/ThreadTools.h) joins it, at the latest when main returns.
class OffGuiWorker {
 public:
  // threadName names the worker's thread in the log.
  explicit OffGuiWorker(std::string threadName);
  ~OffGuiWorker();
  OffGuiWorker(const OffGuiWorker&) = delete;
  OffGuiWorker& operator=(const OffGuiWorker&) = delete;

  // Queues the task; the thread starts with the first one.
  void Post(std::function<void()> task);
  // True on this worker's own thread.
  bool IsWorkerThread() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qln::gui
