#include "tools/ThreadName.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qln {
namespace {

thread_local std::string tName;

}  // namespace

void SetCurrentThreadName(std::string_view name) {
  tName = std::string(name);
  // The kernel keeps at most 15 bytes; the log keeps the whole name.
  const std::string shortName = tName.substr(0, 15);
  pthread_setname_np(pthread_self(), shortName.c_str());
}

const std::string& CurrentThreadName() {
  if (tName.empty()) tName = "Thread-" + std::to_string(static_cast<long>(syscall(SYS_gettid)));
  return tName;
}

}  // namespace qln
