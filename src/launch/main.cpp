#include <QApplication>

#include <string>
#include <vector>

#include "launch/ProcessExit.h"
#include "launch/QlnLibrary.h"
#include "launch/TerminationSignals.h"
#include "logger/ThreadName.h"
#include "net/ProxyManager.h"
#include "session/QlnApp.h"

int main(int argc, char** argv) {
  // Our windows are laid out in device pixels.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  // The program ends through its own exit path, never because its last window went: closing
  // the toolbar starts a stop that still has to tell the server.
  QApplication::setQuitOnLastWindowClosed(false);
  qln::SetCurrentThreadName("main");
  // A termination signal stops as closing the toolbar does; before any session, nothing is
  // held and the process ends at once.
  qln::TerminationSignals terminationSignals(
      [] {
        if (auto session = qln::QlnApp::GetApp()) {
          session->OnStopSharing(false);
        } else {
          qln::EndProcess(0);
        }
      },
      [] { qln::EndProcess(0); });
  // Discovery runs at its first use: the parameter download or the session's start.
  qln::SetProxyDiscovery(std::make_shared<qln::ProxyManager>());
  qln::QlnLibrary::main(std::vector<std::string>(argv + 1, argv + argc));
  app.exec();
  // The session ends the process itself; leaving the event loop otherwise still ends it cleanly.
  qln::EndProcess(0);
}
