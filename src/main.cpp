#include <QApplication>

#include <string>
#include <vector>

#include "ProcessExit.h"
#include "QlnLibrary.h"
#include "net/ProxyManager.h"
#include "tools/ThreadName.h"

int main(int argc, char** argv) {
  // Our windows are laid out in device pixels.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  qln::SetCurrentThreadName("main");
  // Discovery runs at its first use: the parameter download or the session's start.
  qln::SetProxyDiscovery(std::make_shared<qln::ProxyManager>());
  qln::QlnLibrary::main(std::vector<std::string>(argv + 1, argv + argc));
  app.exec();
  // The session ends the process itself; leaving the event loop otherwise still ends it cleanly.
  qln::EndProcess(0);
}
