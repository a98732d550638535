// quillon-ui-gallery FOLDER: shows every window of the program in each of the four languages
// on the current display and writes what the screen shows to FOLDER: for each window
// "<language>-<window>.png" (the window alone) and "<language>-<window>-screen.png" (the whole
// screen, to judge its placement).
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/IScreens.h"
#include "ui/MessageWindow.h"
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
  MessageBoxes boxes(PlatformScreens(), [](int) {});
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
  }
  std::printf("%d pictures in %s\n", g_written, qPrintable(g_folder));
  return g_written > 0 ? 0 : 1;
}
