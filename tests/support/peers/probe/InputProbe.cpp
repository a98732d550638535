// A window that reports on its standard output, one line each, what input reaches it: the test
// window of the input-synthesis tests, an observer independent of the code under test (its
// own process, its own toolkit's keyboard handling, the X server's clipboard transfer).
//
//   ready                      the window has the keyboard focus
//   key <Qt key> <modifiers> <text as UTF-8 hex>
//   press|release <button> <x> <y>       Qt button: 1 left, 2 right, 4 middle; desktop pixels
//   wheel <y angle delta>                120 per notch, positive away from the user
//   text <UTF-8 hex>                     the whole typed text, after every change
//
// It covers the top-left 400x300 pixels of the screen, where the tests point and click.
// With "--paste-delay-ms N" it plays a busy program: it asks for the clipboard's content N ms
// after the paste keys instead of at once.
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>

namespace {

void Report(const QByteArray& line) {
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QByteArray Hex(const QString& text) {
  const QByteArray hex = text.toUtf8().toHex();
  return hex.isEmpty() ? QByteArray("-") : hex;
}

class Probe final : public QLineEdit {
 public:
  explicit Probe(int pasteDelayMs) : pasteDelayMs_(pasteDelayMs) {}

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    Report("ready");
  }
  void keyPressEvent(QKeyEvent* event) override {
    Report("key " + QByteArray::number(event->key()) + " " +
           QByteArray::number(static_cast<int>(event->modifiers())) + " " + Hex(event->text()));
    if (pasteDelayMs_ > 0 && event->matches(QKeySequence::Paste)) {
      QTimer::singleShot(pasteDelayMs_, this, [this] { paste(); });
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override { Mouse("press", event); }
  void mouseReleaseEvent(QMouseEvent* event) override { Mouse("release", event); }
  void wheelEvent(QWheelEvent* event) override {
    Report("wheel " + QByteArray::number(event->angleDelta().y()));
  }
  // No menu and no selection paste: only what the tests type changes the text.
  void contextMenuEvent(QContextMenuEvent* event) override { event->accept(); }

 private:
  static void Mouse(const char* what, QMouseEvent* event) {
    const QPoint at = event->globalPosition().toPoint();
    Report(QByteArray(what) + " " + QByteArray::number(static_cast<int>(event->button())) + " " +
           QByteArray::number(at.x()) + " " + QByteArray::number(at.y()));
  }

  int pasteDelayMs_;
};

int PasteDelayMs(const QStringList& arguments) {
  const qsizetype at = arguments.indexOf("--paste-delay-ms");
  return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  Probe probe(PasteDelayMs(QCoreApplication::arguments()));
  QObject::connect(&probe, &QLineEdit::textChanged,
                   [](const QString& text) { Report("text " + Hex(text)); });
  probe.setWindowFlags(Qt::FramelessWindowHint);
  probe.setGeometry(0, 0, 400, 300);
  probe.show();
  probe.activateWindow();
  probe.setFocus();
  return app.exec();
}
