#pragma once
// Makes the native Windows layer available and records it in ProcessFlags::JNAIsLoaded. The
// layer is compiled into Windows builds, so nothing is searched for, unpacked or loaded here:
// no library comes from a temporary folder or from a path built from the start-up link.
#include <atomic>

#include "tools/ProcessFlags.h"

namespace qln {

class JnaLibraryLocator {
 public:
  // Called only where the Windows layer is built: by the Windows platform when it loads, and
  // on Windows on the start-up path, before anything reads JNAIsLoaded (before the parameter
  // download and at the orchestrator's start). Only the first call does anything.
  static void Locate() {
    if (isInit.exchange(true)) return;
    // Only ever set, never reset; a build without the layer has nothing to record, whoever
    // calls.
    if (kWindowsLayerBuilt) ProcessFlags::JNAIsLoaded = true;
  }

 private:
#ifdef _WIN32
  static constexpr bool kWindowsLayerBuilt = true;
#else
  static constexpr bool kWindowsLayerBuilt = false;
#endif
  static inline std::atomic<bool> isInit{false};
};

}  // namespace qln
