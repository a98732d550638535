#include "ui/ToolbarLayout.h"

#include "settings/Version.h"

namespace qln {
namespace {

// The bar's top edge once in place: below the menu bar on macOS, below a desktop panel on
// Linux, at the very top on Windows; then 2 pixels higher.
constexpr int kTopMac = 22;
constexpr int kTopUnix = 30;
constexpr int kTopWindows = 0;
constexpr int kTopRaise = 2;

}  // namespace

ToolbarLayout ToolbarLayout::For(const Options& options) {
  ToolbarLayout layout;
  if (!Version::CheckIsValidVersion(options.Version(), kPauseVersion)) {
    layout.w = kNarrowWidth;
    layout.supportPauseBtn = false;
  }
  if (options.HideRdc()) layout.w -= kButtonWidth;
  layout.widthContent = layout.w + kScreenStrokeWidth;
  layout.heightContent = layout.h + kScreenStrokeWidth;

  int x = kFirstButtonX;
  const auto next = [&x] {
    const int at = x;
    x += kButtonWidth;
    return at;
  };
  if (layout.supportPauseBtn) {
    layout.pauseX = next();
    layout.annoX = next();
  }
  if (!options.HideRdc()) layout.rdcX = next();
  layout.rdpX = next();
  layout.separatorX = x;
  layout.settingsX = x + 1;

  const int top = options.IsMac() ? kTopMac : options.IsWin() ? kTopWindows : kTopUnix;
  layout.finalTop = top - kTopRaise;
  return layout;
}

QPoint ToolbarLayout::SettingsPopUp(QPoint bar) const {
  return {bar.x() + widthContent - kBarStrokeWidth - kWidthDiffChildMenu + 1,
          bar.y() + heightContent - kBarStrokeWidth - 1};
}

QPoint ToolbarLayout::RdcPopUp(QPoint bar) const {
  return {bar.x() + widthContent - kBarStrokeWidth - (kWidthDiffChildMenu + 2 * kButtonWidth),
          bar.y() + heightContent - kBarStrokeWidth - 1};
}

QPoint ToolbarLayout::RdpPopUp(QPoint bar) const {
  return {bar.x() + widthContent - kBarStrokeWidth - (kWidthDiffChildMenu + kButtonWidth),
          bar.y() + heightContent - kBarStrokeWidth - 1};
}

}  // namespace qln
