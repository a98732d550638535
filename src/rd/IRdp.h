#pragma once
// The laser-pointer manager of one sharing, as the orchestrator drives it.
#include <memory>

namespace qln {

class RdpEvent;

class IRdp {
 public:
  virtual ~IRdp() = default;
  // Starts the manager's worker thread; the manager starts paused.
  virtual void Start() = 0;
  virtual void AddEvent(std::shared_ptr<const RdpEvent> event) = 0;
  // Around each grab, on the capture thread: the pointer window must never be in the picture.
  virtual void HidePointer() = 0;
  virtual void ShowPointer() = 0;
  virtual bool IsPause() const = 0;
  virtual void Pause() = 0;
  virtual void UnPause() = 0;
  virtual void Stop() = 0;
};

}  // namespace qln
