#pragma once
// The global input hook on macOS: a listen-only Quartz event tap at the session level, which sees
// every press, wheel turn and key of the login session, posted ones included. The tap is served
// by a thread of its own with its own run loop. macOS creates the tap only for a program that
// the user has allowed to monitor input (Privacy & Security, Input Monitoring). Not built here:
// only the Linux build runs in this repository.
#include <ApplicationServices/ApplicationServices.h>

#include <atomic>
#include <thread>

#include "platform/GlobalScreenBase.h"

namespace qln {

class MacGlobalScreen final : public GlobalScreenBase {
 public:
  MacGlobalScreen() = default;
  ~MacGlobalScreen() override;
  MacGlobalScreen(const MacGlobalScreen&) = delete;
  MacGlobalScreen& operator=(const MacGlobalScreen&) = delete;

  // macOS lets this program tap the session's events; the failure names the permission.
  void LoadLib() override;

 protected:
  void StartHook() override;
  void StopHook() override;
  bool HookAlive() const override { return !ended_; }

 private:
  static CGEventRef OnEvent(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                            void* owner);
  void Handle(CGEventType type, CGEventRef event);
  void Serve();

  // Made by StartHook and released by StopHook once the thread has ended; the thread (and the
  // tap's callback on it) uses them in between.
  CFMachPortRef tap_ = nullptr;
  CFRunLoopSourceRef source_ = nullptr;
  std::thread thread_;
  std::atomic<CFRunLoopRef> runLoop_{nullptr};  // the hook thread's, retained until joined
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
};

}  // namespace qln
