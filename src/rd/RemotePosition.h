#pragma once
// Where a remote participant's position may lead: onto the captured screen only. The
// participant sees that screen and nothing else, so a position beyond it (a stale size, another
// monitor's coordinates, a server's mistake) is brought back to its nearest edge instead of
// moving the sharer's pointer, or the laser dot, onto a screen nobody shares.
#include <atomic>
#include <functional>
#include <optional>

#include "logger/QlnLogger.h"
#include "model/DesktopGeometry.h"

namespace qln {

class RemotePosition {
 public:
  // sharedScreen gives the captured screen in desktop coordinates; empty, or a screen without
  // area (capture not built yet), leaves positions to the desktop alone.
  RemotePosition(std::function<ScreenRect()> sharedScreen, Logger log);

  // The nearest point of the shared screen, and of the desktop when one is given. The first
  // position off the shared screen in a handover is logged; any thread.
  ScreenPoint Keep(ScreenPoint wanted, std::optional<ScreenRect> desktop = std::nullopt);
  // Control or the pointer was given again: its first position off the screen is logged.
  void NewHandover() { outsideLogged_ = false; }

 private:
  std::function<ScreenRect()> sharedScreen_;
  Logger log_;
  // Logged once per handover: a participant dragging along an edge would fill the log.
  std::atomic<bool> outsideLogged_{false};
};

}  // namespace qln
