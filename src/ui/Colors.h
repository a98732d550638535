#pragma once
// The palette every window shares (24-bit RGB).
#include <QColor>

namespace qln {

struct Colors {
  // Toolbar background; 1-pixel border of every pop-up; profile detail text.
  static constexpr QColor colorBg{23, 94, 143};
  // Pop-up background.
  static constexpr QColor colorBgChild{255, 255, 255};
  // Default normal and pressed faces of a CustomButton.
  static constexpr QColor colorBgButton{33, 137, 195};
  static constexpr QColor colorPressedButton{33, 137, 195};
  // Face and text of a disabled CustomButton.
  static constexpr QColor colorDisableBgButton{207, 207, 209};
  static constexpr QColor colorDisableBgButtonText{243, 240, 240};
  // Default face of a CustomButton under the pointer.
  static constexpr QColor colorOverButton{38, 155, 204};
  static constexpr QColor colorBorderButton{104, 157, 208};
  // Header of an active handover pop-up; active toolbar buttons, and their over/pressed face.
  static constexpr QColor colorGreen{104, 181, 0};
  static constexpr QColor colorGreenOver{119, 192, 0};
  // Header band of every pop-up; toolbar icon buttons under the pointer, pressed, or with their
  // pop-up open.
  static constexpr QColor colorOverMainIcoButton{47, 136, 197};
  // Separators of the toolbar.
  static constexpr QColor colorSepButton{69, 126, 165};
  // Close button of a warning box under the pointer or pressed.
  static constexpr QColor colorOverCloseButton{38, 155, 204};
  // Texts on pop-up backgrounds; pop-up titles and the toolbar's status text.
  static constexpr QColor colorBlackText{0, 0, 0};
  static constexpr QColor colorWhiteText{255, 255, 255};
};

}  // namespace qln
