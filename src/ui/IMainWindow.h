#pragma once
// The toolbar's operations that the orchestrator calls. They arrive from network threads, the
// mouse-dispatch thread and the send-queue thread, so an implementation confines widget work to
// the GUI thread itself.
#include <vector>

#include "model/NativeEvent.h"
#include "model/UserRd.h"

namespace qln {

class IMainWindow {
 public:
  virtual ~IMainWindow() = default;
  // Starts the slide-in and returns at once.
  virtual void StartSlideIn() = 0;
  // Tear-down; safe to call more than once.
  virtual void CloseWindow() = 0;
  // Takes back remote control and the pointer through the pop-ups (reaches the listener's
  // OnRdcRequest/OnRdpRequest with -1 on the calling thread).
  virtual void DisaledRd() = 0;
  // The pause in progress came from the annotation button.
  virtual bool GetIsAnnoPause() const = 0;
  // Hides the pop-ups when the sharer's press lies outside them.
  virtual void HideOnClick(const NativeMousePressEvent& event) = 0;
  virtual void OnAddUsers(const std::vector<UserRd>& users) = 0;
  virtual void OnRemoveUser(int userId) = 0;
  virtual void Refresh() = 0;
  virtual void SetLabelSharing() = 0;
};

}  // namespace qln
