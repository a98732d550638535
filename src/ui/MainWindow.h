#pragma once
// The sharer's toolbar: an undecorated always-on-top bar that slides in at the top of the
// screen, with the logo, the status text, Stop and the icon buttons for pause, annotation
// pause, remote control, laser pointer and settings (the last three open pop-ups below it).
//
// Threads (see ui/GuiThread.h): the IMainWindow operations may be called from any thread and
// post their widget work to the GUI thread; everything else runs on the GUI thread. The state
// other threads read (the annotation flag, the handovers) lives in atomics beside the widgets.
// Every request to the listener that comes from a press goes through one worker, in the order
// of the presses; only DisaledRd reports its take-backs on its caller's thread.
#include <QPointer>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "logger/QlnLogger.h"
#include "model/ICaptureGeometry.h"
#include "platform/IScreens.h"
#include "settings/Options.h"
#include "tools/TimerService.h"
#include "ui/GuiThread.h"
#include "ui/IMainWindow.h"
#include "ui/IMainWindowListener.h"
#include "ui/RdWindow.h"
#include "ui/ToolbarLayout.h"

class QLabel;
class QTimer;

namespace qln {

class CustomButton;
class KitDialog;
class SettingWindow;

class MainWindow final : public IMainWindow, public std::enable_shared_from_this<MainWindow> {
 public:
  // A pause or annotation press this soon after the last accepted one is ignored.
  static constexpr std::chrono::milliseconds kPauseGuard{1000};
  // The slide-in: one pixel down every step until the bar is in place.
  static constexpr std::chrono::milliseconds kSlideStep{7};
  static constexpr const char* kTitle = "Quillon";

  struct Services {
    std::shared_ptr<IScreens> screens;                 // the default screen, the chooser's list
    std::shared_ptr<const ICaptureGeometry> geometry;  // the captured screen
    std::shared_ptr<const IClock> clock;               // the pause guard
  };

  // Builds the toolbar for a launch (its widgets on the GUI thread) and returns at once. When
  // the launch's settings do not allow a toolbar, the failure is logged and the listener is
  // asked on the calling thread to stop without staying open.
  static std::shared_ptr<MainWindow> Create(std::shared_ptr<IMainWindowListener> listener,
                                            std::shared_ptr<const Options> options,
                                            Services services);
  ~MainWindow() override;

  // IMainWindow, from any thread.
  void StartSlideIn() override;
  void CloseWindow() override;
  void DisaledRd() override;
  bool GetIsAnnoPause() const override { return isAnnoPause_; }
  void HideOnClick(const NativeMousePressEvent& event) override;
  void OnAddUsers(const std::vector<UserRd>& users) override;
  void OnRemoveUser(int userId) override;
  void Refresh() override;
  void SetLabelSharing() override;

  // The pop-ups' requests, on the GUI thread.
  void OnChangeSettings(eSharingQuality quality, int screenIndex);
  void OnRdcRequest(int userId);
  void OnRdpRequest(int userId);

  // What the toolbar shows, on the GUI thread (tests and the gallery); null when absent.
  const ToolbarLayout& Layout() const { return layout_; }
  KitDialog* Dialog() const;
  QLabel* SharingLabel() const;
  CustomButton* StopButton() const;
  CustomButton* PauseButton() const;
  CustomButton* AnnoButton() const;
  CustomButton* RdcButton() const;
  CustomButton* RdpButton() const;
  CustomButton* SettingsButton() const;
  QWidget* Separator() const;
  SettingWindow* Settings() const;
  RdWindow* RdcPopUp() const;
  RdWindow* RdpPopUp() const;
  bool IsInPause() const;

 private:
  struct Widgets;
  enum class Kind { RemoteControl, Pointer };

  MainWindow(std::shared_ptr<IMainWindowListener> listener, std::shared_ptr<const Options> options,
             Services services);

  // GUI thread.
  void Init();
  CustomButton* createButton(const char* icon, const char* disabledIcon, int x,
                             void (MainWindow::*onPress)());
  void run();
  void slideStep();
  void tearDown();
  void close(bool stayOpen);
  void hideOtherChild(const BaseWindow* spare);
  void initSettingWindow();
  void initRdWindow(Kind kind);
  void setlblSharing(const QString& text);
  void showLabelSharing();
  void changeBarToCaptureScreen();
  void dragWindow(int x, int y);
  void hideOnClickAt(double x, double y);
  void onClickStopButton(Qt::KeyboardModifiers modifiers);
  void onClickPause(bool annotation);
  void onClickPauseButton() { onClickPause(false); }
  void onClickAnnoButton() { onClickPause(true); }
  void onClickRdcButton() { onClickRd(Kind::RemoteControl); }
  void onClickRdpButton() { onClickRd(Kind::Pointer); }
  void onClickRd(Kind kind);
  void onClickSettingsButton();
  void onRdRequest(Kind kind, int userId);
  void disaledRdOnGui();
  static void ShowParticipantChanges(const std::weak_ptr<MainWindow>& weak);
  void showParticipantChanges();
  void showTakenBack(Kind kind);

  // Any thread.
  std::shared_ptr<IMainWindowListener> listener() const;
  // A request from a press: handed to the worker, in press order.
  void toListener(std::function<void(IMainWindowListener&)> call);
  void takeBackHere(Kind kind);
  Handover& handover(Kind kind) { return kind == Kind::RemoteControl ? rdc_ : rdp_; }
  QSize defaultScreenSize() const;
  std::string text(const char* key) const;

  const Logger log_;
  const std::shared_ptr<const Options> opt_;
  const Services services_;
  ToolbarLayout layout_;
  // Every listener request started on the GUI thread runs here.
  gui::OffGuiWorker worker_{"Toolbar"};

  mutable std::mutex listenerMutex_;  // guards eventListener_; never held while calling it
  std::shared_ptr<IMainWindowListener> eventListener_;

  std::atomic<bool> isAnnoPause_{false};
  Handover rdc_;
  Handover rdp_;

  // A participant announced or removed, on its way to the pop-ups.
  struct ParticipantChange {
    bool added;
    UserRd user;
  };
  // The pop-ups take this many changes in one turn of the GUI thread's event loop: a burst of
  // thousands of participants leaves the bar answering presses between turns.
  static constexpr size_t kParticipantChangesPerTurn = 200;

  std::mutex listUsersLock_;  // guards the three below
  std::map<int, UserRd> listUsers_;
  std::deque<ParticipantChange> participantChanges_;  // in order of arrival
  bool participantsPosted_ = false;  // the GUI thread is to show participantChanges_

  // GUI thread only.
  std::shared_ptr<Widgets> widgets_;
  bool isInPause_ = false;
  bool isRdcActive_ = false;
  bool isRdpActive_ = false;
  std::chrono::steady_clock::time_point lastPauseClick_;
};

}  // namespace qln
