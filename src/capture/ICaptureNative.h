#pragma once
// The sharer's input reporting (pointer polling, global hook, mouse-dispatch queue) as the
// capture facade drives it.
#include <functional>
#include <memory>

#include "capture/ICaptureMouseListener.h"

namespace qln {

class ICaptureNative {
 public:
  virtual ~ICaptureNative() = default;
  // The pointer-polling thread's body; returns once Stop was called.
  virtual void run() = 0;
  virtual void Pause() = 0;
  virtual void UnPause() = 0;
  // Never blocks; ends polling, the hook and the mouse-dispatch thread.
  virtual void Stop() = 0;
  // After Stop: waits until the mouse-dispatch thread has ended, so that no listener call
  // follows (on that thread itself it returns at once).
  virtual void Join() = 0;
  // Registers the global input hook once; on macOS only when forced.
  virtual void registerNativeListener(bool force) = 0;
};

// Builds the input reporting of one sharing (its mouse-dispatch thread starts at once).
using CaptureNativeFactory =
    std::function<std::shared_ptr<ICaptureNative>(ICaptureMouseListener& listener)>;

}  // namespace qln
