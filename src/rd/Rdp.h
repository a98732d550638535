#pragma once
// The laser-pointer manager of one sharing: the positions a remote participant sends are queued
// and a worker of its own stores the latest in the pointer window; the capture thread hides the
// window before each grab and shows it at that position after, so the dot is never part of the
// shared picture.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "logger/QlnLogger.h"
#include "model/RdEvent.h"
#include "rd/IRdp.h"
#include "rd/RdpPointer.h"
#include "rd/RemotePosition.h"
#include "tools/BoundedEventWorker.h"

namespace qln {

class Rdp final : public IRdp {
 public:
  // Positions waiting at once that are dropped rather than replayed late.
  static constexpr size_t kMaxQueuedEvents = 10;

  // Paused, with the window object built and hidden. sharedScreen: the captured screen, on
  // which the dot is kept (see RemotePosition; empty: anywhere).
  explicit Rdp(std::unique_ptr<RdpPointer> pointer,
               std::function<ScreenRect()> sharedScreen = {});
  ~Rdp() override;
  Rdp(const Rdp&) = delete;
  Rdp& operator=(const Rdp&) = delete;

  void Start() override;
  // Connection's I/O thread; drops the position while paused. Never waits for the worker.
  void AddEvent(std::shared_ptr<const RdpEvent> event) override;
  void HidePointer() override;
  void ShowPointer() override;
  bool IsPause() const override { return isPause_; }
  void Pause() override;
  void UnPause() override;
  // Hides and destroys the window and ends the worker; nothing shows the window again.
  void Stop() override;

  const RdpPointer& Pointer() const { return *pointer_; }
  bool IsReceiveFirstEvent() const { return isReceiveFirstEvent_; }

 private:
  using Worker = BoundedEventWorker<RdpEvent>;

  void doPointerPosition(const RdpEvent& event);
  // A window operation; its failure is logged, the dot being no reason to end a sharing.
  template <class Operation>
  void Logged(Operation operation);

  Logger log_;
  RemotePosition position_;
  std::unique_ptr<RdpPointer> pointer_;
  std::shared_ptr<Worker> worker_;
  std::atomic<bool> isPause_{true};
  // A position has been accepted since the last grant; until then the window is neither shown
  // nor hidden.
  std::atomic<bool> isReceiveFirstEvent_{false};

  // Serialises the window's operations. The flags are checked again under it, so that a pause
  // or a stop racing a show always wins: once Pause returns the dot is off the screen and stays
  // off until the next grant, and after Stop no window is built again.
  std::mutex windowMutex_;
  bool stopped_ = false;  // guarded by windowMutex_
};

}  // namespace qln
