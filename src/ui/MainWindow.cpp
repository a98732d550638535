#include "ui/MainWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "UIResources/UiResources.h"
#include "settings/Version.h"
#include "tools/JavaText.h"
#include "ui/ColorShape.h"
#include "ui/Colors.h"
#include "ui/CustomButton.h"
#include "ui/Fonts.h"
#include "ui/KitLabel.h"
#include "ui/SettingWindow.h"
#include "ui/Texts.h"

namespace qln {
namespace {

constexpr QPoint kLogoAt{10, 7};
constexpr QRect kSharingBounds{64, 1, 109, 31};
constexpr QRect kStopBounds{184, 4, 76, 26};
constexpr int kSharingPixels = 11;
constexpr int kButtonTextPixels = 12;
constexpr int kIconFontPixels = 11;
constexpr int kSeparatorTop = 5;
constexpr int kSeparatorLess = 10;  // shorter than the bar by this much
constexpr int kSeparatorShapeHeight = 30;
constexpr int kPopUpWidth = 244;
constexpr int kRdPopUpHeight = 150;

// A rectangle holds a point when x <= px < x + width and y <= py < y + height.
bool Holds(const QRect& r, double x, double y) {
  return r.x() <= x && x < r.x() + r.width() && r.y() <= y && y < r.y() + r.height();
}

}  // namespace

// The widgets, created and destroyed on the GUI thread.
struct MainWindow::Widgets {
  QPointer<KitDialog> mainDialog;
  ColorBackgroundPattern* bgContentPane = nullptr;
  QLabel* lblLogo = nullptr;
  QLabel* lblSharing = nullptr;
  CustomButton* stopButton = nullptr;
  CustomButton* pauseButton = nullptr;
  CustomButton* annoButton = nullptr;
  CustomButton* rdcButton = nullptr;
  CustomButton* rdpButton = nullptr;
  CustomButton* settingButton = nullptr;
  ColorShape* separator = nullptr;
  std::unique_ptr<SettingWindow> settingsWin;
  std::unique_ptr<RdWindow> rdcWin;
  std::unique_ptr<RdWindow> rdpWin;
  QTimer* slideTimer = nullptr;
  int slideX = 0;
  int slideY = 0;
  // Where inside the bar the last drag began.
  int posX = 0;
  int posY = 0;

  // The pop-ups are cleared and the bar with everything on it goes once the current event has
  // been handled (a press on Stop tears the bar down from inside the button's own handler).
  void Release() {
    for (BaseWindow* popUp : {static_cast<BaseWindow*>(settingsWin.get()),
                              static_cast<BaseWindow*>(rdcWin.get()),
                              static_cast<BaseWindow*>(rdpWin.get())}) {
      if (popUp) popUp->Clear();
    }
    settingsWin.reset();
    rdcWin.reset();
    rdpWin.reset();
    for (CustomButton* button :
         {stopButton, pauseButton, annoButton, settingButton, rdcButton, rdpButton}) {
      if (!button) continue;
      button->SetPressHandler(nullptr);
      button->hide();
    }
    if (slideTimer) slideTimer->stop();
    if (mainDialog) {
      mainDialog->SetDragHandlers(nullptr, nullptr);
      mainDialog->SetClosingHandler(nullptr);
      mainDialog->hide();
      mainDialog->deleteLater();
    }
    mainDialog = nullptr;
  }
};

// ---- construction ---------------------------------------------------------------------------

std::shared_ptr<MainWindow> MainWindow::Create(std::shared_ptr<IMainWindowListener> listener,
                                               std::shared_ptr<const Options> options,
                                               Services services) {
  auto window = std::shared_ptr<MainWindow>(
      new MainWindow(std::move(listener), std::move(options), std::move(services)));
  try {
    if (!window->opt_) throw std::invalid_argument("No launch settings for the toolbar");
    window->layout_ = ToolbarLayout::For(*window->opt_);
  } catch (const std::exception& e) {
    // No toolbar: the sharing stops, on this thread, before anything else is built.
    window->log_->error(QlnLogger::GetStrStackTrace(e));
    if (auto l = std::exchange(window->eventListener_, nullptr)) l->OnStopSharing(false);
    return window;
  }
  gui::RunOnGui([window] { window->Init(); });
  return window;
}

MainWindow::MainWindow(std::shared_ptr<IMainWindowListener> listener,
                       std::shared_ptr<const Options> options, Services services)
    : log_(QlnLogger::GetLogger("MainWindow")),
      opt_(std::move(options)),
      services_(std::move(services)),
      eventListener_(std::move(listener)),
      lastPauseClick_(services_.clock->Now()) {}

MainWindow::~MainWindow() {
  if (!widgets_) return;
  // Widgets go on the GUI thread, whichever thread lets go of the toolbar last.
  gui::RunOnGui([widgets = std::move(widgets_)] { widgets->Release(); });
}

std::string MainWindow::text(const char* key) const { return Texts::GetInstance()->GetText(key); }

void MainWindow::Init() {
  widgets_ = std::make_shared<Widgets>();
  Widgets& w = *widgets_;
  const std::weak_ptr<MainWindow> weak = weak_from_this();
  try {
    const Fonts& fonts = Fonts::GetInstance();
    w.mainDialog = new KitDialog(KitDialog::kDisposeOnClose, false);
    w.mainDialog->setWindowTitle(kTitle);
    w.mainDialog->setFixedSize(layout_.widthContent, layout_.heightContent);
    w.bgContentPane = new ColorBackgroundPattern(Colors::colorBg, layout_.w, layout_.h,
                                                 w.mainDialog);
    w.bgContentPane->setGeometry(0, 0, layout_.widthContent, layout_.heightContent);

    w.mainDialog->SetDragHandlers(
        [weak](QPoint inBar) {
          auto self = weak.lock();
          if (!self || !self->widgets_) return;
          self->widgets_->posX = inBar.x();
          self->widgets_->posY = inBar.y();
          self->hideOtherChild(nullptr);
        },
        [weak](QPoint onDesktop) {
          auto self = weak.lock();
          if (!self || !self->widgets_) return;
          self->dragWindow(onDesktop.x() - self->widgets_->posX,
                           onDesktop.y() - self->widgets_->posY);
        });

    const QPixmap logo(UiResourcePath("logo.png"));
    if (logo.isNull()) {
      log_->error("Cannot load the picture /UIResources/logo.png");
    } else {
      w.lblLogo = new QLabel(w.bgContentPane);
      w.lblLogo->setPixmap(logo);
      w.lblLogo->setGeometry(QRect(kLogoAt, logo.size()));
    }

    w.lblSharing = new QLabel(w.bgContentPane);
    w.lblSharing->setFont(fonts.GetDefault().Derive(FontFace::kPlain, kSharingPixels));
    w.lblSharing->setGeometry(kSharingBounds);
    // The status text is the bar's largest place to grab: its presses go on to the bar.
    w.lblSharing->setTextInteractionFlags(Qt::NoTextInteraction);
    SetLabelColor(*w.lblSharing, Colors::colorWhiteText);
    setlblSharing(QString::fromStdString(text("lblConnInProg")));

    w.stopButton = new CustomButton(kStopBounds.width(), kStopBounds.height(),
                                    QStringLiteral("ico_stop.png"),
                                    QString::fromStdString(text("btnStop")), w.bgContentPane);
    w.stopButton->SetFont(fonts.GetBold().Derive(FontFace::kBold, kButtonTextPixels));
    w.stopButton->Init();
    w.stopButton->SetPressHandler([weak](Qt::KeyboardModifiers modifiers) {
      if (auto self = weak.lock()) self->onClickStopButton(modifiers);
    });
    w.stopButton->setGeometry(kStopBounds);
    w.stopButton->setEnabled(true);

    if (layout_.supportPauseBtn) {
      w.pauseButton = createButton("ico_pause.png", "ico_pauseDisabled.png", *layout_.pauseX,
                                   &MainWindow::onClickPauseButton);
      w.annoButton = createButton("ico_anno.png", "ico_annoDisabled.png", *layout_.annoX,
                                  &MainWindow::onClickAnnoButton);
    }
    if (layout_.rdcX) {
      w.rdcButton = createButton("ico_rdc.png", "ico_rdc_disabled.png", *layout_.rdcX,
                                 &MainWindow::onClickRdcButton);
    }
    w.rdpButton = createButton("ico_rdp.png", "ico_rdp_disabled.png", layout_.rdpX,
                               &MainWindow::onClickRdpButton);
    // A shape of no width: its outline is a one-pixel line.
    w.separator = new ColorShape(Colors::colorSepButton, 0, kSeparatorShapeHeight,
                                 w.bgContentPane);
    w.separator->setGeometry(layout_.separatorX, kSeparatorTop, 1, layout_.h - kSeparatorLess);
    w.settingButton = createButton("ico_settings.png", "ico_settings_disabled.png",
                                   layout_.settingsX, &MainWindow::onClickSettingsButton);

    w.mainDialog->SetClosingHandler([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->log_->debug("windowClosing");
      self->close(false);
    });
  } catch (const std::exception& e) {
    log_->error(QlnLogger::GetStrStackTrace(e));
    close(false);
  }
}

CustomButton* MainWindow::createButton(const char* icon, const char* disabledIcon, int x,
                                       void (MainWindow::*onPress)()) {
  auto* button = new CustomButton(ToolbarLayout::kButtonWidth, layout_.h, QString(icon), {},
                                  widgets_->bgContentPane);
  if (*disabledIcon) button->SetDisableIcon(disabledIcon);
  button->SetBackgroundColor(Colors::colorBg);
  button->SetOverColor(Colors::colorOverMainIcoButton);
  button->SetPressedColor(Colors::colorOverMainIcoButton);
  button->SetBorderColor(Colors::colorBg);
  button->SetFont(Fonts::GetInstance().GetDefault().Derive(FontFace::kPlain, kIconFontPixels));
  button->Init();
  button->SetPressHandler([weak = weak_from_this(), onPress](Qt::KeyboardModifiers) {
    if (auto self = weak.lock()) (self.get()->*onPress)();
  });
  button->setGeometry(x, 0, ToolbarLayout::kButtonWidth, layout_.h);
  button->setEnabled(true);
  return button;
}

// ---- slide-in, moves, refresh, tear-down ----------------------------------------------------

QSize MainWindow::defaultScreenSize() const {
  try {
    const ScreenInfo screen = services_.screens->GetDefaultScreen();
    return {screen.modeWidth, screen.modeHeight};
  } catch (const std::exception& e) {
    log_->warn("No default screen ({}); placing the bar on the toolkit's primary screen",
               e.what());
  }
  const QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? primary->size() : QSize();
}

void MainWindow::StartSlideIn() {
  gui::RunOnGui([self = shared_from_this()] { self->run(); });
}

void MainWindow::run() {
  if (!widgets_ || !widgets_->mainDialog) return;
  Widgets& w = *widgets_;
  const QSize screen = defaultScreenSize();
  w.slideX = screen.width() / 2 - layout_.widthContent / 2;
  w.slideY = layout_.finalTop - layout_.heightContent;
  w.mainDialog->setGeometry(w.slideX, w.slideY, layout_.widthContent, layout_.heightContent);
  w.mainDialog->show();
  initSettingWindow();
  initRdWindow(Kind::RemoteControl);
  initRdWindow(Kind::Pointer);
  // One pixel every step, on the GUI thread: heightContent steps down to the final top edge.
  w.slideTimer = new QTimer(w.mainDialog);
  w.slideTimer->setInterval(kSlideStep);
  QObject::connect(w.slideTimer, &QTimer::timeout, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->slideStep();
  });
  w.slideTimer->start();
}

void MainWindow::slideStep() {
  if (!widgets_ || !widgets_->mainDialog) return;
  Widgets& w = *widgets_;
  if (w.slideY >= layout_.finalTop) {
    w.slideTimer->stop();
    return;
  }
  ++w.slideY;
  w.mainDialog->move(w.slideX, w.slideY);
  if (w.slideY >= layout_.finalTop) w.slideTimer->stop();
}

void MainWindow::dragWindow(int x, int y) {
  if (widgets_ && widgets_->mainDialog) widgets_->mainDialog->move(x, y);
}

void MainWindow::changeBarToCaptureScreen() {
  if (!widgets_ || !widgets_->mainDialog) return;
  ScreenRect rect;
  try {
    rect = services_.geometry->GetRectByScreenDeviceIndex(
        services_.geometry->currenScreenDeviceIndexPending());
  } catch (const std::exception& e) {
    log_->warn("The bar stays where it is: {}", e.what());
    return;
  }
  // Centred on the bar's painted width, without the operating system's offset.
  dragWindow(rect.x + (rect.width / 2 - layout_.w / 2), rect.y - 2);
}

void MainWindow::Refresh() {
  gui::RunOnGui([self = shared_from_this()] {
    if (!self->widgets_ || !self->widgets_->mainDialog) return;
    self->widgets_->mainDialog->hide();
    self->widgets_->mainDialog->show();
  });
}

void MainWindow::CloseWindow() {
  log_->debug("CloseWindow");
  gui::RunOnGui([self = shared_from_this()] { self->tearDown(); });
}

void MainWindow::tearDown() {
  if (!widgets_) return;
  const auto widgets = std::move(widgets_);
  widgets->Release();
  std::lock_guard lock(listUsersLock_);
  listUsers_.clear();
  participantChanges_.clear();
}

// ---- stop -----------------------------------------------------------------------------------

std::shared_ptr<IMainWindowListener> MainWindow::listener() const {
  std::lock_guard lock(listenerMutex_);
  return eventListener_;
}

void MainWindow::toListener(std::function<void(IMainWindowListener&)> call) {
  auto l = listener();
  if (!l) return;
  worker_.Post([l, call = std::move(call)] { call(*l); });
}

void MainWindow::onClickStopButton(Qt::KeyboardModifiers modifiers) {
  log_->debug("You clicked the exit button");
  // Shift+Stop ends the program; a plain Stop asks to stay connected.
  close(!(modifiers & Qt::ShiftModifier));
}

void MainWindow::close(bool stayOpen) {
  tearDown();
  std::shared_ptr<IMainWindowListener> l;
  {
    std::lock_guard lock(listenerMutex_);
    l = std::exchange(eventListener_, nullptr);
  }
  // Later requests find no listener: only the first stop reaches it.
  if (l) worker_.Post([l, stayOpen] { l->OnStopSharing(stayOpen); });
}

// ---- pop-ups --------------------------------------------------------------------------------

void MainWindow::initSettingWindow() {
  if (!widgets_ || !widgets_->mainDialog) return;
  Widgets& w = *widgets_;
  const QPoint at = layout_.SettingsPopUp(w.mainDialog->pos());
  if (w.settingsWin) {
    w.settingsWin->SetLocation(at.x(), at.y());
    return;
  }
  const bool chooser =
      opt_ && Version::CheckIsValidVersion(opt_->Version(), SettingWindow::kScreenChooserVersion);
  w.settingsWin = std::make_unique<SettingWindow>(
      at.x(), at.y(), kPopUpWidth,
      chooser ? SettingWindow::kHeightWithChooser : SettingWindow::kHeight, this,
      services_.screens, chooser);
}

void MainWindow::initRdWindow(Kind kind) {
  if (!widgets_ || !widgets_->mainDialog) return;
  const bool remoteControl = kind == Kind::RemoteControl;
  const QPoint bar = widgets_->mainDialog->pos();
  const QPoint at = remoteControl ? layout_.RdcPopUp(bar) : layout_.RdpPopUp(bar);
  std::unique_ptr<RdWindow>& popUp = remoteControl ? widgets_->rdcWin : widgets_->rdpWin;
  if (popUp) {
    popUp->SetLocation(at.x(), at.y());
    return;
  }
  if (remoteControl) {
    popUp = std::make_unique<RdcWindow>(at.x(), at.y(), kPopUpWidth, kRdPopUpHeight, this, rdc_);
  } else {
    popUp = std::make_unique<RdpWindow>(at.x(), at.y(), kPopUpWidth, kRdPopUpHeight, this, rdp_);
  }
  // Participants announced before the pop-up existed.
  std::vector<UserRd> known;
  {
    std::lock_guard lock(listUsersLock_);
    for (const auto& [id, user] : listUsers_) known.push_back(user);
  }
  if (!known.empty()) popUp->AddUsers(known);
}

void MainWindow::hideOtherChild(const BaseWindow* spare) {
  if (!widgets_) return;
  Widgets& w = *widgets_;
  const auto hide = [spare](BaseWindow* popUp, CustomButton* button, bool keepColour) {
    if (!popUp || popUp == spare || !popUp->IsVisible()) return;
    popUp->SetVisible(false);
    if (!keepColour && button) button->RemoveActiveColor();
  };
  hide(w.rdcWin.get(), w.rdcButton, isRdcActive_);
  hide(w.rdpWin.get(), w.rdpButton, isRdpActive_);
  hide(w.settingsWin.get(), w.settingButton, false);
}

void MainWindow::onClickSettingsButton() {
  if (!widgets_ || !widgets_->settingButton || !widgets_->settingButton->isEnabled()) return;
  Widgets& w = *widgets_;
  if (!w.settingsWin) return;
  hideOtherChild(w.settingsWin.get());
  if (!w.settingsWin->Dialog()->isVisible()) initSettingWindow();
  w.settingsWin->SetVisible(!w.settingsWin->IsVisible());
  if (w.settingsWin->Dialog()->isVisible()) {
    w.settingButton->SetActiveColor(Colors::colorOverMainIcoButton);
  } else {
    w.settingButton->RemoveActiveColor();
  }
}

void MainWindow::onClickRd(Kind kind) {
  if (!widgets_) return;
  Widgets& w = *widgets_;
  const bool remoteControl = kind == Kind::RemoteControl;
  CustomButton* button = remoteControl ? w.rdcButton : w.rdpButton;
  RdWindow* popUp = remoteControl ? w.rdcWin.get() : w.rdpWin.get();
  if (!button || !button->isEnabled() || !popUp) return;
  hideOtherChild(popUp);
  if (!popUp->Dialog()->isVisible()) initRdWindow(kind);
  popUp->SetVisible(!popUp->IsVisible());
  const bool active = remoteControl ? isRdcActive_ : isRdpActive_;
  if (active) {
    button->SetActiveColor(Colors::colorGreen);
  } else if (popUp->Dialog()->isVisible()) {
    button->SetActiveColor(Colors::colorOverMainIcoButton);
  } else {
    button->RemoveActiveColor();
  }
}

void MainWindow::HideOnClick(const NativeMousePressEvent& event) {
  const double x = event.X() + services_.geometry->screenX();
  const double y = event.Y() + services_.geometry->screenY();
  gui::RunOnGui([self = shared_from_this(), x, y] { self->hideOnClickAt(x, y); });
}

void MainWindow::hideOnClickAt(double x, double y) {
  if (!widgets_ || !widgets_->mainDialog) return;
  Widgets& w = *widgets_;
  BaseWindow* open = nullptr;
  for (BaseWindow* popUp : {static_cast<BaseWindow*>(w.settingsWin.get()),
                            static_cast<BaseWindow*>(w.rdpWin.get()),
                            static_cast<BaseWindow*>(w.rdcWin.get())}) {
    if (popUp && popUp->IsVisible()) {
      open = popUp;
      break;
    }
  }
  if (!open) return;
  const auto bounds = open->GetBounds();
  if ((bounds && Holds(*bounds, x, y)) || Holds(w.mainDialog->geometry(), x, y)) return;
  hideOtherChild(nullptr);
}

// ---- settings -------------------------------------------------------------------------------

void MainWindow::OnChangeSettings(eSharingQuality quality, int screenIndex) {
  const bool changed =
      screenIndex == -1 || screenIndex != services_.geometry->currenScreenDeviceIndex();
  // The bar follows the screen once capture has taken the request.
  toListener([weak = weak_from_this(), quality, screenIndex, changed](IMainWindowListener& l) {
    l.OnChangeSettings(quality, screenIndex);
    if (!changed) return;
    gui::RunOnGui([weak] {
      if (auto self = weak.lock()) {
        self->changeBarToCaptureScreen();
        self->showLabelSharing();
      }
    });
  });
  hideOtherChild(nullptr);
}

// ---- handovers ------------------------------------------------------------------------------

void MainWindow::OnRdcRequest(int userId) { onRdRequest(Kind::RemoteControl, userId); }

void MainWindow::OnRdpRequest(int userId) { onRdRequest(Kind::Pointer, userId); }

void MainWindow::onRdRequest(Kind kind, int userId) {
  if (!widgets_) return;
  Widgets& w = *widgets_;
  const bool remoteControl = kind == Kind::RemoteControl;
  RdWindow* popUp = remoteControl ? w.rdcWin.get() : w.rdpWin.get();
  RdWindow* otherPopUp = remoteControl ? w.rdpWin.get() : w.rdcWin.get();
  CustomButton* button = remoteControl ? w.rdcButton : w.rdpButton;
  CustomButton* otherButton = remoteControl ? w.rdpButton : w.rdcButton;
  bool& active = remoteControl ? isRdcActive_ : isRdpActive_;
  bool& otherActive = remoteControl ? isRdpActive_ : isRdcActive_;

  // At most one handover at a time: the other one is taken back (and reported) first.
  if (otherActive) {
    if (otherPopUp) otherPopUp->DisableRd();
    otherActive = false;
    if (otherButton) otherButton->RemoveActiveColor();
  }
  // A give that a take-back overtakes on its way is not sent.
  const uint64_t generation = handover(kind).generation;
  toListener([self = shared_from_this(), kind, userId, generation](IMainWindowListener& l) {
    if (userId != -1 && self->handover(kind).generation != generation) return;
    if (kind == Kind::RemoteControl) {
      l.OnRdcRequest(userId);
    } else {
      l.OnRdpRequest(userId);
    }
  });
  active = popUp && popUp->IsActive();
  if (!button || !popUp) return;
  if (!active) {
    if (popUp->IsVisible()) {
      button->SetActiveColor(Colors::colorOverMainIcoButton);
    } else {
      button->RemoveActiveColor();
    }
  } else {
    popUp->SetVisible(false);
    button->SetActiveColor(Colors::colorGreen);
  }
}

void MainWindow::DisaledRd() {
  if (gui::IsGuiThread()) {
    disaledRdOnGui();
    return;
  }
  // The caller's own thread reports the take-backs (the server's cancel, the Escape key).
  takeBackHere(Kind::Pointer);
  takeBackHere(Kind::RemoteControl);
}

void MainWindow::disaledRdOnGui() {
  if (!widgets_) return;
  Widgets& w = *widgets_;
  const auto takeBack = [](RdWindow* popUp, CustomButton* button) {
    if (!popUp || !popUp->IsActive()) return;
    popUp->DisableRd();
    if (button && !popUp->IsVisible()) button->RemoveActiveColor();
  };
  takeBack(w.rdpWin.get(), w.rdpButton);
  takeBack(w.rdcWin.get(), w.rdcButton);
}

void MainWindow::takeBackHere(Kind kind) {
  Handover& h = handover(kind);
  if (!h.active.exchange(false)) return;
  ++h.generation;
  if (auto l = listener()) {
    if (kind == Kind::RemoteControl) {
      l->OnRdcRequest(-1);
    } else {
      l->OnRdpRequest(-1);
    }
  }
  gui::RunOnGui([self = shared_from_this(), kind] { self->showTakenBack(kind); });
}

void MainWindow::showTakenBack(Kind kind) {
  if (!widgets_ || handover(kind).active) return;  // a new handover has begun meanwhile
  Widgets& w = *widgets_;
  const bool remoteControl = kind == Kind::RemoteControl;
  RdWindow* popUp = remoteControl ? w.rdcWin.get() : w.rdpWin.get();
  CustomButton* button = remoteControl ? w.rdcButton : w.rdpButton;
  (remoteControl ? isRdcActive_ : isRdpActive_) = false;
  if (popUp) popUp->ShowTakenBack();
  if (!button) return;
  if (popUp && popUp->IsVisible()) {
    button->SetActiveColor(Colors::colorOverMainIcoButton);
  } else {
    button->RemoveActiveColor();
  }
}

// ---- pause ----------------------------------------------------------------------------------

void MainWindow::onClickPause(bool annotation) {
  if (!widgets_) return;
  Widgets& w = *widgets_;
  CustomButton* pressed = annotation ? w.annoButton : w.pauseButton;
  CustomButton* partner = annotation ? w.pauseButton : w.annoButton;
  if (!pressed || !pressed->isEnabled()) return;
  const auto now = services_.clock->Now();
  if (now - lastPauseClick_ < kPauseGuard) return;
  lastPauseClick_ = now;
  isAnnoPause_ = annotation;
  const auto switchOthers = [&](bool enabled) {
    for (CustomButton* button : {w.settingButton, w.rdcButton, w.rdpButton}) {
      if (button) button->setEnableByIcon(enabled);
    }
  };
  if (!isInPause_) {
    isInPause_ = true;
    setlblSharing(QString::fromStdString(text("lblSharingPause")));
    DisaledRd();
    pressed->SetActiveColor(Colors::colorGreen, Colors::colorGreenOver);
    if (partner) partner->setEnableByIcon(false);
    switchOthers(false);
    hideOtherChild(nullptr);
  } else {
    isInPause_ = false;
    pressed->RemoveActiveColor();
    if (partner) partner->setEnableByIcon(true);
    showLabelSharing();
    switchOthers(true);
  }
  // Each press reports the state it made, in press order.
  const bool paused = isInPause_;
  toListener([paused](IMainWindowListener& l) { l.OnPauseSharing(paused); });
}

// ---- participants and status ----------------------------------------------------------------

void MainWindow::OnAddUsers(const std::vector<UserRd>& users) {
  bool first = false;
  {
    std::lock_guard lock(listUsersLock_);
    for (const UserRd& user : users) {
      listUsers_.try_emplace(user.Id(), user);
      participantChanges_.push_back({true, user});
    }
    first = !std::exchange(participantsPosted_, true);
  }
  if (first) gui::RunOnGui([weak = weak_from_this()] { ShowParticipantChanges(weak); });
}

void MainWindow::OnRemoveUser(int userId) {
  bool first = false;
  {
    std::lock_guard lock(listUsersLock_);
    const auto found = listUsers_.find(userId);
    if (found == listUsers_.end()) return;
    participantChanges_.push_back({false, std::move(found->second)});
    listUsers_.erase(found);
    first = !std::exchange(participantsPosted_, true);
  }
  if (first) gui::RunOnGui([weak = weak_from_this()] { ShowParticipantChanges(weak); });
}

void MainWindow::ShowParticipantChanges(const std::weak_ptr<MainWindow>& weak) {
  if (auto self = weak.lock()) self->showParticipantChanges();
}

void MainWindow::showParticipantChanges() {
  std::vector<ParticipantChange> changes;
  bool more = false;
  {
    std::lock_guard lock(listUsersLock_);
    const size_t count = std::min(participantChanges_.size(), kParticipantChangesPerTurn);
    const auto end = participantChanges_.begin() + static_cast<ptrdiff_t>(count);
    changes.assign(std::make_move_iterator(participantChanges_.begin()),
                   std::make_move_iterator(end));
    participantChanges_.erase(participantChanges_.begin(), end);
    more = !participantChanges_.empty();
    participantsPosted_ = more;
  }
  // The rest in a later turn, after whatever the window system has queued meanwhile.
  if (more) gui::PostToGui([weak = weak_from_this()] { ShowParticipantChanges(weak); });
  if (!widgets_) return;
  RdWindow* const popUps[] = {widgets_->rdpWin.get(), widgets_->rdcWin.get()};
  for (size_t at = 0; at < changes.size();) {
    if (!changes[at].added) {
      for (RdWindow* popUp : popUps) {
        if (popUp) popUp->RemoveUser(changes[at].user);
      }
      ++at;
      continue;
    }
    // Announcements in a row reach each pop-up as one list.
    std::vector<UserRd> added;
    for (; at < changes.size() && changes[at].added; ++at) added.push_back(changes[at].user);
    for (RdWindow* popUp : popUps) {
      if (popUp) popUp->AddUsers(added);
    }
  }
}

void MainWindow::SetLabelSharing() {
  gui::RunOnGui([self = shared_from_this()] { self->showLabelSharing(); });
}

void MainWindow::showLabelSharing() {
  const int number = services_.geometry->currenScreenDeviceIndexPending() + 1;
  setlblSharing(QString::fromStdString(
      jtext::ReplaceAll(text("lblSharing"), "%I%", std::to_string(number))));
}

void MainWindow::setlblSharing(const QString& status) {
  if (!widgets_ || !widgets_->lblSharing) return;
  SetLabelText(*widgets_->lblSharing, WrapHtml(status));
  widgets_->lblSharing->update();
}

// ---- what the toolbar shows -----------------------------------------------------------------

KitDialog* MainWindow::Dialog() const { return widgets_ ? widgets_->mainDialog.data() : nullptr; }
QLabel* MainWindow::SharingLabel() const { return widgets_ ? widgets_->lblSharing : nullptr; }
CustomButton* MainWindow::StopButton() const { return widgets_ ? widgets_->stopButton : nullptr; }
CustomButton* MainWindow::PauseButton() const { return widgets_ ? widgets_->pauseButton : nullptr; }
CustomButton* MainWindow::AnnoButton() const { return widgets_ ? widgets_->annoButton : nullptr; }
CustomButton* MainWindow::RdcButton() const { return widgets_ ? widgets_->rdcButton : nullptr; }
CustomButton* MainWindow::RdpButton() const { return widgets_ ? widgets_->rdpButton : nullptr; }
CustomButton* MainWindow::SettingsButton() const {
  return widgets_ ? widgets_->settingButton : nullptr;
}
QWidget* MainWindow::Separator() const { return widgets_ ? widgets_->separator : nullptr; }
SettingWindow* MainWindow::Settings() const {
  return widgets_ ? widgets_->settingsWin.get() : nullptr;
}
RdWindow* MainWindow::RdcPopUp() const { return widgets_ ? widgets_->rdcWin.get() : nullptr; }
RdWindow* MainWindow::RdpPopUp() const { return widgets_ ? widgets_->rdpWin.get() : nullptr; }
bool MainWindow::IsInPause() const { return isInPause_; }

}  // namespace qln
