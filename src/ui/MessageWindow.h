#pragma once
// The warning boxes: a small modal window centred on the default screen with a title, a
// message, a confirm button and a close button in the header. Two boxes belong to a failed
// start and end the process when closed; three explain why a session ended and let the
// closing go on.
#include <QSize>

#include <functional>
#include <memory>

#include "logger/QlnLogger.h"
#include "platform/IScreens.h"
#include "ui/BaseWindow.h"
#include "ui/IMessageWindow.h"

class QLabel;

namespace qln {

class CustomButton;

// Ends the process with a status (the program's exit path; a recorder in tests).
using EndProcessFn = std::function<void(int status)>;

// One box on the GUI thread (see ui/GuiThread.h); MessageBoxes shows it from any thread.
class MessageWindow final : public BaseWindow {
 public:
  // Centred on a default screen whose display mode is screenSize.
  MessageWindow(QSize screenSize, int width, int height, const QString& title,
                const QString& message, bool exitOnClose, EndProcessFn endProcess);
  ~MessageWindow() override;

  CustomButton* CloseButton() const { return closeButton_; }
  CustomButton* ConfirmButton() const { return rdButton_; }
  QLabel* InfoLabel() const { return lblInfo_; }

 protected:
  void init() override;

 private:
  // Either button: ends the process when the box belongs to a failed start, else hides the
  // box, which lets the waiting caller go on.
  void onClose();

  CustomButton* closeButton_ = nullptr;
  QString infoText_;
  CustomButton* rdButton_ = nullptr;
  QLabel* lblInfo_ = nullptr;
  bool exitOnClose_;
  EndProcessFn endProcess_;
};

// The boxes as the rest of the program calls them, from any thread: on the GUI thread the box
// runs there; from another thread it is posted to the GUI thread and the caller waits until it
// is closed.
class MessageBoxes final : public IMessageWindow {
 public:
  // screens gives the default screen the boxes are centred on.
  MessageBoxes(std::shared_ptr<IScreens> screens, EndProcessFn endProcess);

  void ShowMissingParams() override;
  void ShowDownloadExpired() override;
  void ShowNoFmsConn() override;
  void ShowPublisherNotConnectInCorvel() override;
  void ShowSharingInProgress() override;

 private:
  struct Box;
  void Show(const Box& box);
  QSize DefaultScreenSize() const;

  Logger log_;
  std::shared_ptr<IScreens> screens_;
  EndProcessFn endProcess_;
};

}  // namespace qln
