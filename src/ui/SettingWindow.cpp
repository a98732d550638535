#include "ui/SettingWindow.h"

#include <QComboBox>
#include <QLabel>

#include "logger/QlnLogger.h"
#include "ui/Colors.h"
#include "ui/CustomButton.h"
#include "ui/Fonts.h"
#include "ui/KitLabel.h"
#include "ui/MainWindow.h"
#include "ui/Texts.h"
#include "ui/combobox/ComboItem.h"
#include "ui/combobox/ComboUI.h"

namespace qln {
namespace {

constexpr int kValueRole = Qt::UserRole;
constexpr QRect kInfoBounds{8, 30, 228, 30};
constexpr QRect kProfileBounds{8, 60, 228, 20};
constexpr QRect kDetailBounds{8, 84, 228, 30};
constexpr QRect kScreenLabelBounds{8, 114, 228, 30};
constexpr QRect kScreenListBounds{8, 144, 228, 20};
constexpr int kApplyX = 116;
constexpr int kApplyY = 116;
constexpr int kApplyYWithChooser = 176;
constexpr int kApplyWidth = 120;
constexpr int kApplyHeight = 26;
constexpr int kLabelPixels = 12;
constexpr int kSmallPixels = 11;

// The profile entries' values are the profile's value minus one.
constexpr int kPerformanceItem = 0;
constexpr int kQualityItem = 1;

}  // namespace

SettingWindow::SettingWindow(int x, int y, int width, int height, MainWindow* parent,
                             std::shared_ptr<IScreens> screens, bool withScreenChooser)
    : ChildWindow(x, y, width, height, parent),
      screens_(std::move(screens)),
      withScreenChooser_(withScreenChooser) {
  init();
}

void SettingWindow::init() {
  ChildWindow::init();
  try {
    SetTitleWindow(Text("lblSettingTitle"));
    const QFont label = fonts_->GetDefault().Derive(FontFace::kPlain, kLabelPixels);
    const QFont small = fonts_->GetDefault().Derive(FontFace::kPlain, kSmallPixels);
    const auto makeLabel = [&](const QRect& bounds, const QFont& font, const QColor& colour,
                               const char* key) {
      auto* made = new QLabel(bg_);
      made->setFont(font);
      made->setGeometry(bounds);
      SetLabelColor(*made, colour);
      SetLabelText(*made, WrapHtml(Text(key)));
      return made;
    };

    lblSettingsInfo_ = makeLabel(kInfoBounds, label, Colors::colorBlackText, "lblSettingsInfo");
    cmbProfilCapture_ = new QComboBox(bg_);
    ComboUI::createUI(cmbProfilCapture_);
    for (const ComboItem& item : {ComboItem(Text("cmbProfilPerformance"), kPerformanceItem),
                                  ComboItem(Text("cmbProfilQuality"), kQualityItem)}) {
      cmbProfilCapture_->addItem(item.ToString(), item.Value());
    }
    cmbProfilCapture_->setFont(small);
    cmbProfilCapture_->setGeometry(kProfileBounds);
    QObject::connect(cmbProfilCapture_, &QComboBox::currentIndexChanged,
                     [this] { onChangeProfil(); });
    lblProfilDetail_ =
        makeLabel(kDetailBounds, small, Colors::colorBg, "lblProfilDetailPerformance");

    int applyY = kApplyY;
    if (withScreenChooser_) {
      lblScreenCapture_ =
          makeLabel(kScreenLabelBounds, label, Colors::colorBlackText, "lblScreenCapture");
      cmbScreenCapture_ = new QComboBox(bg_);
      ComboUI::createUI(cmbScreenCapture_);
      cmbScreenCapture_->setFont(small);
      cmbScreenCapture_->setGeometry(kScreenListBounds);
      listScreens();
      applyY = kApplyYWithChooser;
    }

    settingButton_ = new CustomButton(kApplyWidth, kApplyHeight, {},
                                      WrapHtml(Text("settingButton")), bg_);
    settingButton_->SetFont(fonts_->GetBold().Derive(FontFace::kBold, kLabelPixels));
    settingButton_->Init();
    QObject::connect(settingButton_, &QPushButton::clicked, [this] { onApply(); });
    settingButton_->setGeometry(kApplyX, applyY, kApplyWidth, kApplyHeight);
    settingButton_->setEnabled(true);

    cmbProfilCapture_->setFocusPolicy(Qt::NoFocus);
  } catch (const std::exception& e) {
    QlnLogger::GetLogger("SettingWindow")->error(QlnLogger::GetStrStackTrace(e));
  }
}

void SettingWindow::listScreens() {
  std::vector<ScreenInfo> screens;
  std::string defaultId;
  try {
    screens = screens_->GetScreens();
    defaultId = screens_->GetDefaultScreen().id;
  } catch (const std::exception& e) {
    QlnLogger::GetLogger("SettingWindow")->warn("No screen list: {}", e.what());
  }
  for (size_t i = 0; i < screens.size(); ++i) {
    const int index = static_cast<int>(i);
    const ComboItem item(Text("cmbScreenCapture") + " " + QString::number(index + 1), index);
    cmbScreenCapture_->addItem(item.ToString(), item.Value());
    if (screens[i].id == defaultId) {
      currenScreenDeviceIndex_ = index;
      cmbScreenCapture_->setCurrentIndex(index);
    }
  }
  if (screens.size() == 1) cmbScreenCapture_->setEnabled(false);
  cmbScreenCapture_->setFocusPolicy(Qt::NoFocus);
}

void SettingWindow::onApply() {
  const eSharingQuality quality =
      GeteSharingQuality(cmbProfilCapture_->currentData(kValueRole).toInt() + 1);
  const int screenIndex = cmbScreenCapture_ && cmbScreenCapture_->currentIndex() >= 0
                              ? cmbScreenCapture_->currentData(kValueRole).toInt()
                              : -1;
  currentQuality_ = quality;
  currenScreenDeviceIndex_ = screenIndex;
  if (parent_) parent_->OnChangeSettings(quality, screenIndex);
}

void SettingWindow::onChangeProfil() {
  const bool quality = cmbProfilCapture_->currentData(kValueRole).toInt() == kQualityItem;
  SetLabelText(*lblProfilDetail_, WrapHtml(Text(quality ? "lblProfilDetailQuality"
                                                        : "lblProfilDetailPerformance")));
  lblProfilDetail_->update();
}

void SettingWindow::SetVisible(bool visible) {
  if (visible && cmbProfilCapture_) {
    cmbProfilCapture_->setCurrentIndex(getValue(currentQuality_) - 1);
    if (cmbScreenCapture_) cmbScreenCapture_->setCurrentIndex(currenScreenDeviceIndex_);
  }
  ChildWindow::SetVisible(visible);
}

void SettingWindow::Clear() {
  ChildWindow::Clear();  // the dialog takes its children along
  cmbProfilCapture_ = nullptr;
  cmbScreenCapture_ = nullptr;
  settingButton_ = nullptr;
  lblSettingsInfo_ = nullptr;
  lblProfilDetail_ = nullptr;
  lblScreenCapture_ = nullptr;
}

}  // namespace qln
