#pragma once
// Brings a top-level window to the front, found by its handle or by a piece of its title. Does
// nothing unless the native Windows layer is available (ProcessFlags::JNAIsLoaded).
#include <string>

#include <windows.h>

#include "platform/IWindowTools.h"

namespace qln {

class JnaWindowsManager {
 public:
  // Window titles are read into this many bytes, the last one for the terminating zero: a
  // title is matched on its first 511 bytes.
  static constexpr int kTitleBufferSize = 512;

  // The enumeration callback's state: the text searched for in window titles.
  struct JnaEnumWindows {
    std::string pTitle;
    // Called once per top-level window; true to go on, false to stop.
    bool callback(HWND window);
  };

  // The first top-level window whose title contains the text. Raises nothing.
  static void SetForegroundWindow(const std::string& title);
  // Restores the window when minimised and makes it the foreground window, pausing 250 ms after
  // each step so that the desktop settles. Raises nothing.
  static void SetForegroundWindow(HWND window);

  // The title as the tools match it: GetWindowTextA's bytes, each one ISO-8859-1 character,
  // given back as UTF-8.
  static std::string ReadTitle(HWND window);
};

// The platform's window tools on Windows.
class WinWindowTools final : public IWindowTools {
 public:
  void SetForegroundWindow(const std::string& titlePart) override {
    JnaWindowsManager::SetForegroundWindow(titlePart);
  }
};

}  // namespace qln
