#pragma once
// The remote mouse and keyboard manager of one sharing, as the orchestrator drives it.
#include <memory>

#include "model/RdEvent.h"

namespace qln {

class IRdc {
 public:
  virtual ~IRdc() = default;
  // Starts the manager's worker thread; the manager starts paused.
  virtual void Start() = 0;
  virtual void AddEvent(std::shared_ptr<const RdcEvent> event) = 0;
  virtual bool IsPause() const = 0;
  virtual void Pause() = 0;
  virtual void UnPause() = 0;
  // Ends the worker; the manager is not started again.
  virtual void Stop() = 0;
};

}  // namespace qln
