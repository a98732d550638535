#include "logger/ThreadName.h"

#include <pthread.h>
#if !defined(__APPLE__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace qln {
namespace {

thread_local std::string tName;

}  // namespace

void SetCurrentThreadName(std::string_view name) {
  tName = std::string(name);
  // The kernel keeps at most 15 bytes; the log keeps the whole name.
  const std::string shortName = tName.substr(0, 15);
#if defined(__APPLE__)
  // macOS names only the calling thread.
  pthread_setname_np(shortName.c_str());
#else
  pthread_setname_np(pthread_self(), shortName.c_str());
#endif
}

const std::string& CurrentThreadName() {
  if (tName.empty()) {
#if defined(__APPLE__)
    uint64_t id = 0;
    pthread_threadid_np(nullptr, &id);
    tName = "Thread-" + std::to_string(id);
#else
    tName = "Thread-" + std::to_string(static_cast<long>(syscall(SYS_gettid)));
#endif
  }
  return tName;
}

}  // namespace qln
