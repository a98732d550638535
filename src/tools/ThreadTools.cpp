#include "tools/ThreadTools.h"

namespace qln {

void JoinOrDetachIfSelf(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace qln
