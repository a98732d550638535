#include "ProcessExit.h"

#include <cstdio>
#include <cstdlib>

#include "logger/QlnLogger.h"

namespace qln {

void EndProcess(int status) {
  QlnLogger::Flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace qln
