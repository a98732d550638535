#pragma once
// The global hook on X11. The RECORD extension copies the display's device events to a
// connection of ours, whichever client they go to: button presses (the wheel is buttons 4 and 5
// on X) and key releases. A second connection creates, enables and ends the recording, and
// reads the keyboard map that tells which key is Escape.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <xcb/record.h>
#include <xcb/xcb_keysyms.h>

#include "platform/GlobalScreenBase.h"
#include "platform/linux/XcbConnection.h"

namespace qln {

// What an X button number means to the hook.
struct XButtonAction {
  enum class Kind { kPress, kWheel, kNone };
  Kind kind = Kind::kNone;
  int value = 0;  // kPress: a NativeButton number; kWheel: the rotation (-1 up, +1 down)
  bool operator==(const XButtonAction&) const = default;
};
// X numbers the buttons 1 left, 2 middle, 3 right, 4 and 5 the wheel up and down, 6 and 7
// horizontal scrolling (which the hook leaves out), 8 and up further buttons.
XButtonAction ActionOfXButton(int xButton);

class XcbGlobalScreen final : public GlobalScreenBase {
 public:
  // An empty name means $DISPLAY. Nothing connects before the first call.
  explicit XcbGlobalScreen(std::string displayName = {});
  ~XcbGlobalScreen() override;
  XcbGlobalScreen(const XcbGlobalScreen&) = delete;
  XcbGlobalScreen& operator=(const XcbGlobalScreen&) = delete;

  // The display answers and offers RECORD.
  void LoadLib() override;

 protected:
  void StartHook() override;
  void StopHook() override;
  bool HookAlive() const override { return !ended_; }

 private:
  void run();
  void OnDeviceEvent(const uint8_t* event, bool swapped);
  bool IsEscape(uint8_t keycode);
  void FreeRecording();

  std::string displayName_;
  std::unique_ptr<XcbConnection> control_;  // context requests and the keyboard map
  std::unique_ptr<XcbConnection> data_;     // the recorded events, nothing else
  xcb_record_context_t context_ = 0;
  xcb_record_enable_context_cookie_t enableCookie_{};
  xcb_key_symbols_t* keySymbols_ = nullptr;  // the hook thread's alone while it runs
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  std::mutex endMutex_;
  std::condition_variable endChanged_;
  std::atomic<bool> ended_{true};  // the hook thread has left its loop (or never started)
};

}  // namespace qln
