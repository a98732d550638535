#pragma once
// Where every element of the toolbar stands. The bar's width and its row of icon buttons follow
// the launch's platform version (pause and annotation from "8.5.1.0") and whether remote
// control is hidden; its final top edge follows the operating system.
#include <QPoint>

#include <optional>

#include "settings/Options.h"

namespace qln {

struct ToolbarLayout {
  // The platform version from which the bar has its pause and annotation buttons.
  static constexpr const char* kPauseVersion = "8.5.1.0";
  static constexpr int kFullWidth = 440;
  static constexpr int kNarrowWidth = 370;
  static constexpr int kHeight = 34;
  // The dialog exceeds the painted bar by this much in both directions.
  static constexpr int kScreenStrokeWidth = 4;
  static constexpr int kBarStrokeWidth = 2;
  static constexpr int kWidthDiffChildMenu = 36;
  static constexpr int kButtonWidth = 35;
  static constexpr int kFirstButtonX = 264;

  int w = kFullWidth;                          // the painted bar
  int h = kHeight;
  int widthContent = w + kScreenStrokeWidth;  // the dialog
  int heightContent = h + kScreenStrokeWidth;
  bool supportPauseBtn = true;
  std::optional<int> pauseX;
  std::optional<int> annoX;
  std::optional<int> rdcX;  // none when remote control is hidden
  int rdpX = 0;
  int separatorX = 0;
  int settingsX = 0;
  // Where the bar's top edge ends after the slide-in.
  int finalTop = 0;

  static ToolbarLayout For(const Options& options);

  // Top-left corners of the pop-ups for a bar whose top-left corner is `bar`: each 2 pixels
  // right of its own button, 35 pixels below the bar's top.
  QPoint SettingsPopUp(QPoint bar) const;
  QPoint RdcPopUp(QPoint bar) const;
  QPoint RdpPopUp(QPoint bar) const;
};

}  // namespace qln
