#pragma once
// The capture facade as the orchestrator drives it. Building one already starts the send-queue
// and mouse-dispatch threads; nothing is grabbed before StartCapture.
#include <memory>

#include "capture/ICaptureNative.h"
#include "model/eSharingQuality.h"

namespace qln {

class ICaptureManager {
 public:
  virtual ~ICaptureManager() = default;
  // Starts the capture and pointer-polling threads (once publishing has started).
  virtual void StartCapture() = 0;
  // Stops input reporting, then capture.
  virtual void StopCapture() = 0;
  virtual void Pause() = 0;
  // Resumes with a forced key frame.
  virtual void UnPause() = 0;
  // screenIndex -1 keeps the captured screen.
  virtual void OnChangeSettings(eSharingQuality quality, int screenIndex) = 0;
  // Wakes the capture thread (the server confirmed a screen-size change).
  virtual void NotifyCaptureScreen() = 0;
  virtual std::shared_ptr<ICaptureNative> GetCaptureNative() = 0;
};

}  // namespace qln
