#pragma once
// What every platform's global hook shares: the registered listeners, starting the hook with the
// first and stopping it with the last, and handing each event to every listener. A platform
// supplies the hook itself (StartHook, StopHook) and reports what it sees through Deliver*.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/IGlobalScreen.h"

namespace qln {

class GlobalScreenBase : public IGlobalScreen {
 public:
  void registerNativeHook(const std::shared_ptr<INativeInputListener>& listener) override;
  void unregisterNativeHook(const INativeInputListener& listener) override;
  bool isNativeHookRegistered(const INativeInputListener& listener) override;
  // Whether the platform's hook is started.
  bool IsHookRunning();

 protected:
  // Starts the platform's hook: events flow through Deliver* from the return on. Throws
  // NativeHookException when it cannot. Called with the registration lock held.
  virtual void StartHook() = 0;
  // Stops it: no Deliver* call starts after the return. Called with the registration lock held,
  // never on the hook's own thread.
  virtual void StopHook() = 0;
  // False once a started hook has ended by itself (its display went away, ...): the next
  // registration starts it again.
  virtual bool HookAlive() const { return true; }

  // Each platform's destructor calls this: the hook must stop while the platform's part of the
  // object still exists.
  void Shutdown();

  // The hook's thread reports here; the listeners are called without any lock held, and a
  // listener that throws is logged and does not keep the others from their report.
  void DeliverMousePressed(int x, int y, int button);
  void DeliverMouseWheelMoved(int x, int y, int rotation);
  void DeliverKeyReleased(NativeKey key);

 private:
  struct Entry {
    const INativeInputListener* id;
    std::weak_ptr<INativeInputListener> listener;
  };
  template <class Report>
  void Deliver(const char* what, const Report& report);

  std::mutex registrationMutex_;  // serialises registrations, and with them StartHook/StopHook
  bool running_ = false;          // guarded by registrationMutex_
  std::mutex listenersMutex_;     // guards listeners_; never held during a report
  std::vector<Entry> listeners_;
};

}  // namespace qln
