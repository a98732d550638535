#pragma once
// The one QApplication of a widget test program, on the offscreen platform, laid out in device
// pixels like the program. Created by the first call, on the calling thread (the test's main
// thread, which becomes the GUI thread).
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>

namespace qln::test {

inline QApplication& QtApp() {
  static int argc = 1;
  static char name[] = "qln-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the GUI thread's events until done() holds or the limit passes; returns done().
template <class Done>
bool ProcessEventsUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  check.start(5);
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

}  // namespace qln::test
