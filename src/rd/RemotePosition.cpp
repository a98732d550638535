#include "rd/RemotePosition.h"

#include "platform/InputKeys.h"

namespace qln {

RemotePosition::RemotePosition(std::function<ScreenRect()> sharedScreen, Logger log)
    : sharedScreen_(std::move(sharedScreen)), log_(std::move(log)) {}

ScreenPoint RemotePosition::Keep(ScreenPoint wanted, std::optional<ScreenRect> desktop) {
  ScreenPoint kept = wanted;
  const ScreenRect shared = sharedScreen_ ? sharedScreen_() : ScreenRect{};
  if (shared.width > 0 && shared.height > 0) kept = ClampToDesktop(kept, shared);
  if (desktop) kept = ClampToDesktop(kept, *desktop);
  if (kept != wanted && !outsideLogged_.exchange(true)) {
    log_->warn("Remote position ({}, {}) outside the shared screen, kept at ({}, {})", wanted.x,
               wanted.y, kept.x, kept.y);
  }
  return kept;
}

}  // namespace qln
