#pragma once
// The program's one composition root: the services every session of this process is built
// from are made here once, and handed down; nothing below reads them back through a static.
#include "session/QlnApp.h"

namespace qln {

// The services of this build: the program's parts and platform, and the one timer service
// (threads "Timer-N") that the orchestrator and the connection share.
QlnApp::Services ProgramServices();
// Replaces what the entries start sessions with (tests of the process entry).
void SetProgramServices(QlnApp::Services services);

}  // namespace qln
