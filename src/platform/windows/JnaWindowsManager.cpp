#include "platform/windows/JnaWindowsManager.h"

#include <chrono>
#include <thread>

#include "tools/ProcessFlags.h"

namespace qln {
namespace {

// Lets a restore and a change of the foreground window take effect before the next step.
constexpr std::chrono::milliseconds kSettlePause{250};

BOOL CALLBACK EnumWindowsProc(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<JnaWindowsManager::JnaEnumWindows*>(data);
  return search.callback(window) ? TRUE : FALSE;
}

}  // namespace

std::string JnaWindowsManager::ReadTitle(HWND window) {
  char buffer[kTitleBufferSize] = {};
  const int copied = GetWindowTextA(window, buffer, kTitleBufferSize);
  std::string title;
  for (int i = 0; i < copied && i < kTitleBufferSize && buffer[i] != '\0'; ++i) {
    const auto byte = static_cast<unsigned char>(buffer[i]);
    if (byte < 0x80) {
      title += static_cast<char>(byte);
    } else {
      title += static_cast<char>(0xC0 | (byte >> 6));
      title += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return title;
}

bool JnaWindowsManager::JnaEnumWindows::callback(HWND window) {
  const std::string title = ReadTitle(window);
  if (title.empty()) return true;
  if (title.find(pTitle) == std::string::npos) return true;
  JnaWindowsManager::SetForegroundWindow(window);
  return false;
}

void JnaWindowsManager::SetForegroundWindow(const std::string& title) {
  if (!ProcessFlags::JNAIsLoaded) return;
  try {
    JnaEnumWindows search{title};
    EnumWindows(EnumWindowsProc, reinterpret_cast<LPARAM>(&search));
  } catch (...) {
    // Bringing a window forward is a courtesy: nothing to report when it cannot be done.
  }
}

void JnaWindowsManager::SetForegroundWindow(HWND window) {
  if (!ProcessFlags::JNAIsLoaded) return;
  try {
    if (IsIconic(window)) {
      ShowWindow(window, SW_SHOWNOACTIVATE);
      std::this_thread::sleep_for(kSettlePause);
    }
    // A refusal (another program holds the foreground lock) is no failure: the pause stays.
    ::SetForegroundWindow(window);
    std::this_thread::sleep_for(kSettlePause);
  } catch (...) {
  }
}

}  // namespace qln
