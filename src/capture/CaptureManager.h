#pragma once
// The facade through which the orchestrator drives the capture of a sharing: the capture
// thread with its send queue, and the sharer's input reporting.
#include <memory>
#include <mutex>
#include <thread>

#include "capture/CaptureScreen.h"
#include "capture/ICaptureManager.h"
#include "capture/ICaptureMouseListener.h"
#include "capture/ICaptureNative.h"
#include "capture/ICaptureScreenListener.h"
#include "model/eSharingQuality.h"

namespace qln {

class CaptureManager final : public ICaptureManager {
 public:
  // Builds the capture (reading the screens and starting the send-queue thread) and the input
  // reporting; makeNative may be empty while no input reporting exists on this platform.
  CaptureManager(ICaptureScreenListener& screenListener, ICaptureMouseListener& mouseListener,
                 CaptureEnvironment environment = {}, const CaptureNativeFactory& makeNative = {});
  ~CaptureManager() override;
  CaptureManager(const CaptureManager&) = delete;
  CaptureManager& operator=(const CaptureManager&) = delete;

  // Starts grabbing and pointer polling; once, when publishing has started.
  void StartCapture() override;
  // Stops and joins every capture thread: no listener call follows its return (unless it runs
  // on one of those threads, which then end on their own).
  void StopCapture() override;
  void Pause() override;
  void UnPause() override;
  void OnChangeSettings(eSharingQuality quality, int screenIndex) override;
  void NotifyCaptureScreen() override;
  // Null after StopCapture, or when the platform has no input reporting.
  std::shared_ptr<ICaptureNative> GetCaptureNative() override;

 private:
  std::shared_ptr<CaptureScreen> Screen();
  CaptureEnvironment WithGeometry(CaptureEnvironment environment) const;

  // The captured screen the capture writes (the environment's, or one of its own).
  const std::shared_ptr<CaptureGeometry> geometry_;
  std::mutex mutex_;  // guards the two objects against StopCapture on another thread
  std::shared_ptr<CaptureScreen> cs_;
  std::shared_ptr<ICaptureNative> cn_;
  std::thread threadCaptureScreen_;
  std::thread threadCaptureMouse_;
};

}  // namespace qln
