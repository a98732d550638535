#include "ProcessExit.h"

#include <cstdio>
#include <cstdlib>

#include "logger/QlnLogger.h"

// _Exit skips the leak check that a sanitizer build runs when a process ends: it runs here
// instead, so that the tests of the real program catch leaks too.
#if defined(__SANITIZE_ADDRESS__)
#define QLN_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QLN_LEAK_CHECK 1
#endif
#endif

#ifdef QLN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace qln {

void EndProcess(int status) {
  QlnLogger::Flush();
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef QLN_LEAK_CHECK
  // Ends the process with the sanitizer's failure status when it finds a leak.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace qln
