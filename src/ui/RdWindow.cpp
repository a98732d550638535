#include "ui/RdWindow.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QListView>

#include "ui/Colors.h"
#include "ui/CustomButton.h"
#include "ui/Fonts.h"
#include "ui/KitLabel.h"
#include "ui/MainWindow.h"
#include "ui/Texts.h"
#include "ui/combobox/ComboItem.h"
#include "ui/combobox/ComboUI.h"
#include "ui/combobox/SortedComboModel.h"

namespace qln {
namespace {

constexpr QRect kInfoBounds{8, 30, 228, 46};
constexpr QRect kListBounds{8, 80, 228, 20};
constexpr QRect kButtonBounds{80, 116, 156, 26};
constexpr int kLabelPixels = 12;
constexpr int kListPixels = 11;
constexpr int kButtonPixels = 12;

// The "no users" entry's key: no participant's entry.
const void* const kNoUserEntry = nullptr;

}  // namespace

RdWindow::RdWindow(int x, int y, int width, int height, MainWindow* parent, Handover& handover,
                   Kind kind)
    : ChildWindow(x, y, width, height, parent), handover_(handover), kind_(kind) {}

void RdWindow::init() {
  ChildWindow::init();
  lblRdInfo_ = new QLabel(bg_);
  lblRdInfo_->setFont(fonts_->GetDefault().Derive(FontFace::kPlain, kLabelPixels));
  lblRdInfo_->setGeometry(kInfoBounds);
  lblRdInfo_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetLabelColor(*lblRdInfo_, Colors::colorBlackText);

  cmbListUsers_ = new QComboBox(bg_);
  users_ = new SortedComboModel(cmbListUsers_);
  cmbListUsers_->setModel(users_);
  // Every entry is one line of the same font: the open list need not measure thousands.
  if (auto* list = qobject_cast<QListView*>(cmbListUsers_->view())) list->setUniformItemSizes(true);
  ComboUI::createUI(cmbListUsers_);
  cmbListUsers_->setFont(fonts_->GetDefault().Derive(FontFace::kPlain, kListPixels));
  cmbListUsers_->setGeometry(kListBounds);
  cmbListUsers_->setFocusPolicy(Qt::NoFocus);

  // A blank text gives the button a text label to change later.
  rdButton_ = new CustomButton(kButtonBounds.width(), kButtonBounds.height(), {},
                               QStringLiteral(" "), bg_);
  rdButton_->SetFont(fonts_->GetBold().Derive(FontFace::kBold, kButtonPixels));
  rdButton_->Init();
  QObject::connect(rdButton_, &QPushButton::clicked, [this] { clickRdButton(); });
  rdButton_->setGeometry(kButtonBounds);
  rdButton_->setEnabled(true);

  CheckListUsersIsEmpty();
  SetTitleWindow(Text(kind_.title));
  SetLblInfo(Text(kind_.info));
  SetBtnLabel(Text(kind_.button));
}

void RdWindow::CheckListUsersIsEmpty() {
  if (!cmbListUsers_) return;
  const bool noUserListed = users_->Has(kNoUserEntry);
  if (users_->rowCount() == (noUserListed ? 1 : 0)) {
    if (!noUserListed) {
      const ComboItem item(Text("cmdNoUsers"), 0);
      users_->Insert(kNoUserEntry, item.ToString(), item.Value());
      cmbListUsers_->setCurrentIndex(0);
    }
    cmbListUsers_->setEnabled(false);
    rdButton_->setEnabled(false);
    return;
  }
  if (noUserListed) removeEntry(kNoUserEntry);
  if (!IsActive()) {
    cmbListUsers_->setEnabled(true);
    rdButton_->setEnabled(true);
  }
}

void RdWindow::AddUsers(const std::vector<UserRd>& users) {
  if (!cmbListUsers_) return;
  for (const UserRd& user : users) {
    // An entry already listed (handed over twice) stays single.
    users_->Insert(user.Entry(), QString::fromStdString(user.Name()), user.Id());
  }
  CheckListUsersIsEmpty();
}

void RdWindow::RemoveUser(const UserRd& user) {
  if (!cmbListUsers_) return;
  if (IsActive() && cmbListUsers_->currentData(SortedComboModel::kValueRole).toInt() == user.Id()) {
    DisableRd();
  }
  removeEntry(user.Entry());
  CheckListUsersIsEmpty();
}

// Removes an entry; when it was the selected one, its neighbour is selected instead (the one
// before it, or the next one when it was first).
void RdWindow::removeEntry(const void* entry) {
  const int index = users_->RowOf(entry);
  if (index < 0) return;
  const bool wasSelected = cmbListUsers_->currentIndex() == index;
  users_->Remove(entry);
  if (wasSelected && users_->rowCount() > 0) {
    cmbListUsers_->setCurrentIndex(index == 0 ? 0 : index - 1);
  }
}

void RdWindow::DisableRd() {
  if (IsActive()) clickRdButton();
}

void RdWindow::clickRdButton() {
  // A click means what the pop-up shows. Another thread may take the handover back at any
  // time: then a click on "take back" finds it done, and neither gives it again nor reports a
  // second take-back.
  const bool active = !shownGiven_;
  if (!active && !handover_.active.exchange(false)) {
    ShowTakenBack();
    return;
  }
  if (active) handover_.active = true;
  shownGiven_ = active;
  ++handover_.generation;
  const int userId =
      active ? cmbListUsers_->currentData(SortedComboModel::kValueRole).toInt() : -1;
  cmbListUsers_->setEnabled(!active);
  if (active) {
    SetActiveHeaderColor(Colors::colorGreen);
  } else {
    RemoveHeaderColor();
  }
  OnClickRd(userId);
}

void RdWindow::ShowTakenBack() {
  if (!cmbListUsers_ || IsActive()) return;
  shownGiven_ = false;
  RemoveHeaderColor();
  SetBtnLabel(Text(kind_.button));
  CheckListUsersIsEmpty();
}

void RdWindow::SetBtnLabel(const QString& text) {
  if (!rdButton_) return;
  rdButton_->SetText(text);
  rdButton_->update();
}

void RdWindow::SetLblInfo(const QString& text) {
  if (!lblRdInfo_) return;
  SetLabelText(*lblRdInfo_, WrapHtml(text));
  lblRdInfo_->update();
}

bool RdWindow::IsVisible() const {
  return ChildWindow::IsVisible() && cmbListUsers_ && !cmbListUsers_->view()->isVisible();
}

void RdWindow::Clear() {
  ChildWindow::Clear();  // the dialog takes its children along
  cmbListUsers_ = nullptr;
  users_ = nullptr;
  lblRdInfo_ = nullptr;
  rdButton_ = nullptr;
}

void RdWindow::OnClickRd(int userId) {
  if (parent_ && kind_.remoteControl) {
    parent_->OnRdcRequest(userId);
  } else if (parent_) {
    parent_->OnRdpRequest(userId);
  }
  SetBtnLabel(Text(IsActive() ? kind_.buttonAlt : kind_.button));
}

RdcWindow::RdcWindow(int x, int y, int width, int height, MainWindow* parent,
                     Handover& handover)
    : RdWindow(x, y, width, height, parent, handover,
               {"lblRdcTitle", "lblRdcInfo", "rdcButton", "rdcButtonAlt", true}) {
  init();
}

RdpWindow::RdpWindow(int x, int y, int width, int height, MainWindow* parent,
                     Handover& handover)
    : RdWindow(x, y, width, height, parent, handover,
               {"lblRdpTitle", "lblRdpInfo", "rdpButton", "rdpButtonAlt", false}) {
  init();
}

}  // namespace qln
