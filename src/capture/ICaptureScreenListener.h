#pragma once
#include <cstdint>

#include "model/CaptureEvent.h"

namespace qln {

// What capture and the send queue tell the orchestrator.
class ICaptureScreenListener {
 public:
  virtual ~ICaptureScreenListener() = default;
  virtual void CurrentScreenResChange(int width, int height) = 0;  // capture thread
  virtual void HidePointerCursor() = 0;                            // capture thread
  virtual int64_t LengthPendingVideoMsg() = 0;                     // send-queue thread
  virtual void OnCaptureEvent(const CaptureEvent& event) = 0;      // send-queue thread
  virtual void OnLastVideoSend(int64_t timestamp) = 0;             // send-queue thread
  virtual void ShowPointerCursor() = 0;                            // capture thread
};

}  // namespace qln
