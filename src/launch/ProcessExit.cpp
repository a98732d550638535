#include "launch/ProcessExit.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "logger/QlnLogger.h"
#include "platform/HeldInput.h"
#include "ui/GuiClipboard.h"
#include "ui/GuiThread.h"

// _Exit skips the leak check that a sanitizer build runs when a process ends: it runs here
// instead, so that the tests of the real program catch leaks too.
#if defined(__SANITIZE_ADDRESS__)
#define QLN_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QLN_LEAK_CHECK 1
#endif
#endif

#ifdef QLN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace qln {

namespace {

// A second caller while the first ends the process. On the GUI thread it keeps Qt's events
// going: the clipboard's handover needs Qt to answer the manager.
[[noreturn]] void WaitForTheEnd() {
  const bool onGui = gui::IsGuiThread();
  while (true) {
    if (onGui) QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

void EndProcess(int status) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) WaitForTheEnd();
  // Before anything that may take time: nothing the remote participant holds stays down.
  ReleaseAllHeldInput();
  GuiClipboard::HandToClipboardManager();
  QlnLogger::Flush();
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef QLN_LEAK_CHECK
  // Ends the process with the sanitizer's failure status when it finds a leak.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace qln
