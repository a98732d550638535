#pragma once
// The sharer's own mouse wins over the remote participant's records: while the pointer stands
// away from where the remote left it, remote records are dropped, until it has rested at one
// spot for more than a second.
#include <chrono>

#include "model/DesktopGeometry.h"

namespace qln {

class LocalUserOverride {
 public:
  // Half the side of the square around the last remote position in which the pointer still
  // counts as the remote participant's.
  static constexpr int pixelThreshold = 50;
  // How long the sharer's pointer must rest outside that square before remote events count.
  static constexpr std::chrono::milliseconds waitingBeforeReActivate{1000};

  explicit LocalUserOverride(std::chrono::steady_clock::time_point start) : lastCheckTime_(start) {}

  // Whether a remote record may run now, with the sharer's pointer at `pointer` and the remote
  // having left it at `remote`.
  bool Accepts(ScreenPoint pointer, ScreenPoint remote, std::chrono::steady_clock::time_point now);

 private:
  // The sharer's pointer as the previous check saw it, and since when it stands there.
  ScreenPoint lastCheck_{-1, -1};
  std::chrono::steady_clock::time_point lastCheckTime_;
};

}  // namespace qln
