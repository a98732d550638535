#pragma once
// The two handover pop-ups under the toolbar: a list of the participants the server offers and
// one button that gives the selected participant remote control (RdcWindow) or the laser
// pointer (RdpWindow) and, pressed again, takes it back. GUI thread only, except the handover
// state, which the toolbar may take back from other threads.
#include <atomic>
#include <cstdint>
#include <vector>

#include "model/UserRd.h"
#include "ui/BaseWindow.h"

class QComboBox;
class QLabel;

namespace qln {

class CustomButton;
class SortedComboModel;

// One handover: whether it is given, and a count that changes with every give and take-back
// (a give still on its way to the server is dropped once a take-back has overtaken it).
struct Handover {
  std::atomic<bool> active{false};
  std::atomic<uint64_t> generation{0};
};

class RdWindow : public ChildWindow {
 public:
  // The catalogue keys of one kind of pop-up.
  struct Kind {
    const char* title;
    const char* info;
    const char* button;     // no handover given
    const char* buttonAlt;  // a handover given
    bool remoteControl;     // asks the toolbar for remote control, else for the pointer
  };

  // Adds each participant's entry in name order (UTF-16 code units; equal names keep their
  // order of arrival). A participant announced twice is listed twice.
  virtual void AddUsers(const std::vector<UserRd>& users);
  // With no participant: the "no users" entry, list and button disabled; otherwise list and
  // button enabled unless a handover is given.
  virtual void CheckListUsersIsEmpty();
  // Takes a given handover back as a click on the button would; nothing otherwise.
  virtual void DisableRd();
  virtual bool IsActive() const { return handover_.active; }
  // The toolbar's request for this kind of pop-up, then the button's text for the new state.
  virtual void OnClickRd(int userId);
  // Removes exactly this participant's entry; takes the handover back first when the
  // participant holds it.
  virtual void RemoveUser(const UserRd& user);
  virtual void SetBtnLabel(const QString& text);
  virtual void SetLblInfo(const QString& text);
  void Clear() override;
  // False while the participants' drop-down list is open: a press into it, which may reach
  // beyond the pop-up, must not hide the pop-up.
  bool IsVisible() const override;

  // The idle look after a take-back made off the GUI thread (unless a new handover has begun).
  void ShowTakenBack();

  QComboBox* UserList() const { return cmbListUsers_; }
  CustomButton* Button() const { return rdButton_; }
  QLabel* InfoLabel() const { return lblRdInfo_; }

 protected:
  RdWindow(int x, int y, int width, int height, MainWindow* parent, Handover& handover,
           Kind kind);
  void init() override;

  Handover& handover_;
  const Kind kind_;

 private:
  void removeEntry(const void* entry);
  void clickRdButton();

  QLabel* lblRdInfo_ = nullptr;
  QComboBox* cmbListUsers_ = nullptr;
  SortedComboModel* users_ = nullptr;  // the list's entries, owned by the list
  CustomButton* rdButton_ = nullptr;
  // Whether the pop-up shows the handover as given (GUI thread only; the handover itself may
  // be taken back meanwhile on another thread).
  bool shownGiven_ = false;
};

class RdcWindow final : public RdWindow {
 public:
  RdcWindow(int x, int y, int width, int height, MainWindow* parent, Handover& handover);
};

class RdpWindow final : public RdWindow {
 public:
  RdpWindow(int x, int y, int width, int height, MainWindow* parent, Handover& handover);
};

}  // namespace qln
