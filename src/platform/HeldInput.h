#pragma once
// Input that synthesis holds on the desktop (a button or key down, a keycode mapped for the
// occasion) must not outlive the program, however it ends: a stop that did not finish in time,
// a second termination signal. A synthesizer registers how to give back what it holds, and the
// process's end (EndProcess) gives everything back once, on its own thread.
#include <functional>

namespace qln {

class HeldInputRegistration {
 public:
  // Registers release until the object goes. release runs at most once per call of
  // ReleaseAllHeldInput, under the registry's lock: it must take no lock that is held while
  // waiting for another thread.
  explicit HeldInputRegistration(std::function<void()> release);
  // Unregisters; waits for a release that is running meanwhile to finish.
  ~HeldInputRegistration();
  HeldInputRegistration(const HeldInputRegistration&) = delete;
  HeldInputRegistration& operator=(const HeldInputRegistration&) = delete;

 private:
  std::function<void()> release_;
};

// Runs every registered release on the calling thread; a failure is logged and the others go
// on.
void ReleaseAllHeldInput();

}  // namespace qln
