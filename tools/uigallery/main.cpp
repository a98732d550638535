// quillon-ui-gallery FOLDER: shows every window of the program (the warning boxes, the toolbar in
// its states and its pop-ups) in each of the four languages
// on the current display and writes what the screen shows to FOLDER: for each window
// "<language>-<window>.png" (the window alone) and "<language>-<window>-screen.png" (the whole
// screen, to judge its placement).
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "capture/CaptureGeometry.h"
#include "platform/Platform.h"
#include "ui/CustomButton.h"
#include "ui/MainWindow.h"
#include "ui/MessageWindow.h"
#include "ui/SettingWindow.h"
#include "ui/Texts.h"

namespace {

using namespace qln;

// Long enough for the X server to have drawn the window after it was mapped.
constexpr int kSettleMs = 400;

QString g_folder;
int g_written = 0;

void Save(const QString& name, const QRect& window) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QPixmap shot = screen->grabWindow(0);
  const QString whole = g_folder + "/" + name + "-screen.png";
  const QString alone = g_folder + "/" + name + ".png";
  if (!shot.save(whole) || !shot.copy(window).save(alone)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(alone));
    return;
  }
  ++g_written;
}

// Once the modal box is up: photograph it, then confirm it with Return as a user would.
void PhotographModalBoxSoon(const QString& name) {
  QTimer::singleShot(kSettleMs, [name] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) {
      std::fprintf(stderr, "%s: no box on screen\n", qPrintable(name));
      return;
    }
    Save(name, box->geometry());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(box, &press);
  });
}

void RenderBoxes(const QString& language) {
  // The start-up boxes would end the process: here they only close.
  MessageBoxes boxes(CurrentPlatform().Screens(), [](int) {});
  const std::vector<std::pair<const char*, std::function<void()>>> kinds = {
      {"box-missing-params", [&] { boxes.ShowMissingParams(); }},
      {"box-download-expired", [&] { boxes.ShowDownloadExpired(); }},
      {"box-no-server", [&] { boxes.ShowNoFmsConn(); }},
      {"box-publisher-not-connected", [&] { boxes.ShowPublisherNotConnectInCorvel(); }},
      {"box-sharing-in-progress", [&] { boxes.ShowSharingInProgress(); }},
  };
  for (const auto& [name, show] : kinds) {
    PhotographModalBoxSoon(language + "-" + name);
    show();
  }
}

// A clock that runs two seconds further ahead at every reading: pause presses pass the
// one-second guard.
class HurriedClock final : public IClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    offset_ += std::chrono::seconds(2);
    return std::chrono::steady_clock::now() + offset_;
  }

 private:
  mutable std::chrono::steady_clock::duration offset_{};
};

// Requests go nowhere.
class NoListener final : public IMainWindowListener {
 public:
  void OnChangeSettings(eSharingQuality, int) override {}
  void OnPauseSharing(bool) override {}
  void OnRdcRequest(int) override {}
  void OnRdpRequest(int) override {}
  void OnStopSharing(bool) override {}
};

void Settle(int ms = kSettleMs) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void PressButton(QWidget* button) {
  if (!button) return;
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(button, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5),
                      button->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(button, &release);
}

// The bar and the pop-up under it, with a margin.
QRect Around(const MainWindow& window, const BaseWindow* popUp) {
  QRect area = window.Dialog()->geometry();
  if (popUp && popUp->GetBounds()) area = area.united(*popUp->GetBounds());
  return area.adjusted(-8, -8, 8, 8).intersected(QGuiApplication::primaryScreen()->geometry());
}

std::shared_ptr<MainWindow> Toolbar(const std::string& version, bool hideRdc) {
  auto options = std::make_shared<Options>("Linux");
  options->SetVersion(version);
  options->SetHideRdc(hideRdc);
  auto window = MainWindow::Create(std::make_shared<NoListener>(), options,
                                   {CurrentPlatform().Screens(),
                                    std::make_shared<CaptureGeometry>(),
                                    std::make_shared<HurriedClock>()});
  window->StartSlideIn();
  Settle(700);
  return window;
}

void RenderToolbar(const QString& language) {
  const QString prefix = language + "-toolbar";
  {
    auto narrow = Toolbar("", true);
    Save(prefix + "-narrow", Around(*narrow, nullptr));
    narrow->CloseWindow();
  }
  auto window = Toolbar("8.5.1.0", false);
  Save(prefix, Around(*window, nullptr));
  window->SetLabelSharing();
  Settle();
  Save(prefix + "-sharing", Around(*window, nullptr));
  // A name far longer than any list shows is kept cut, with an ellipsis.
  std::string longName = "Aaron";
  while (longName.size() < 1000) longName += " Longname-" + std::to_string(longName.size());
  window->OnAddUsers({UserRd(42, "Alice Martin"), UserRd(7, "bob"), UserRd(9, "Zo\u00e9 <b>Roy</b>"),
                      UserRd(11, longName)});

  PressButton(window->RdcButton());
  Settle();
  Save(prefix + "-popup-remote-control", Around(*window, window->RdcPopUp()));
  window->RdcPopUp()->UserList()->showPopup();
  Settle();
  {
    const QWidget* list = window->RdcPopUp()->UserList()->view()->window();
    Save(prefix + "-popup-remote-control-list",
         Around(*window, window->RdcPopUp()).united(list->geometry().adjusted(-8, -8, 8, 8)));
  }
  window->RdcPopUp()->UserList()->hidePopup();
  window->RdcPopUp()->UserList()->setCurrentIndex(1);  // Alice
  window->RdcPopUp()->Button()->click();  // given to the first participant
  Settle();
  Save(prefix + "-remote-control-given", Around(*window, nullptr));
  PressButton(window->RdcButton());
  Settle();
  Save(prefix + "-popup-remote-control-given", Around(*window, window->RdcPopUp()));
  window->RdcPopUp()->Button()->click();  // taken back

  PressButton(window->RdpButton());
  Settle();
  Save(prefix + "-popup-pointer", Around(*window, window->RdpPopUp()));
  PressButton(window->SettingsButton());
  Settle();
  Save(prefix + "-popup-settings", Around(*window, window->Settings()));
  PressButton(window->SettingsButton());

  PressButton(window->AnnoButton());
  Settle();
  Save(prefix + "-annotation-pause", Around(*window, nullptr));
  window->CloseWindow();
  Settle(100);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  g_folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_folder);
  for (const char* language : {"en", "fr", "es", "de"}) {
    Texts::ResetForTests();
    Texts::initInstance(language);
    RenderBoxes(language);
    RenderToolbar(language);
  }
  std::printf("%d pictures in %s\n", g_written, qPrintable(g_folder));
  return g_written > 0 ? 0 : 1;
}
