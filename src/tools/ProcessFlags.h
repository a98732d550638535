#pragma once
// Process-wide flags that several subsystems read: the launch sets them once, the proxy
// discovery, remote control and the window tools decide by them.
#include <atomic>

namespace qln {

struct ProcessFlags {
  // The program runs embedded in a web page (set by the page-script bridge).
  static inline std::atomic<bool> IsPageEmbedded{false};
  // The native Windows layer is available: true in a Windows build once the Windows platform
  // has loaded or the launch has located it (JnaLibraryLocator), never reset. The registry
  // proxy lookup, the window tools and the native pointer move are used only then.
  static inline std::atomic<bool> JNAIsLoaded{false};
};

}  // namespace qln
