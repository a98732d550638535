#pragma once
// The settings pop-up under the toolbar: the capture profile and, from platform version
// "8.2.0.0", the screen to share, confirmed with Apply. GUI thread only.
#include <memory>

#include "model/eSharingQuality.h"
#include "platform/IScreens.h"
#include "ui/BaseWindow.h"

class QComboBox;
class QLabel;

namespace qln {

class CustomButton;

class SettingWindow final : public ChildWindow {
 public:
  // The platform version from which the pop-up offers the screen chooser.
  static constexpr const char* kScreenChooserVersion = "8.2.0.0";
  static constexpr int kHeight = 150;
  static constexpr int kHeightWithChooser = 210;

  // screens: the list capture numbers its screens by (the chooser's entries and default).
  SettingWindow(int x, int y, int width, int height, MainWindow* parent,
                std::shared_ptr<IScreens> screens, bool withScreenChooser);

  void Clear() override;
  // Showing selects the last applied profile and screen: choices not applied are dropped.
  void SetVisible(bool visible) override;

  QComboBox* ProfileList() const { return cmbProfilCapture_; }
  QComboBox* ScreenList() const { return cmbScreenCapture_; }
  QLabel* ProfileDetail() const { return lblProfilDetail_; }
  CustomButton* ApplyButton() const { return settingButton_; }
  int AppliedScreenIndex() const { return currenScreenDeviceIndex_; }

 protected:
  void init() override;

 private:
  void listScreens();
  void onApply();
  void onChangeProfil();

  std::shared_ptr<IScreens> screens_;
  bool withScreenChooser_;
  QLabel* lblSettingsInfo_ = nullptr;
  QLabel* lblProfilDetail_ = nullptr;
  QLabel* lblScreenCapture_ = nullptr;
  QComboBox* cmbProfilCapture_ = nullptr;
  QComboBox* cmbScreenCapture_ = nullptr;
  CustomButton* settingButton_ = nullptr;
  eSharingQuality currentQuality_ = eSharingQuality::Performance;
  int currenScreenDeviceIndex_ = -1;
};

}  // namespace qln
