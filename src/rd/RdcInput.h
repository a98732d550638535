#pragma once
// The hand of remote control: performs one accepted mouse or keyboard record on the sharer's
// desktop through the platform's input synthesis and clipboard. Used by the remote-control
// worker only (Rdc), one record at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logger/QlnLogger.h"
#include "model/RdEvent.h"
#include "platform/IClipboard.h"
#include "platform/IInputSynthesis.h"
#include "rd/RemotePosition.h"

namespace qln {

class RdcInput {
 public:
  // Between the paste keys and putting the clipboard back, at least: the target program
  // fetches the pasted text from us in that time where the clipboard cannot tell us when.
  static constexpr std::chrono::milliseconds kPasteDelay{50};
  // Where the clipboard tells when the target fetched the text, the clipboard is put back only
  // then (a busy target asks late, and would otherwise paste the sharer's own content), or
  // after this long at most: a target that never pastes does not keep the text there.
  static constexpr std::chrono::milliseconds kPasteFetchLimit{1000};
  // How often the fetches are looked at while waiting for the target.
  static constexpr std::chrono::milliseconds kPasteFetchPoll{5};
  // A wheel record turns at most this many notches; larger counts come from no real wheel.
  static constexpr int kMaxWheelNotches = 100;

  struct Hooks {
    // Told where a mouse record sends the pointer, before the pointer moves.
    std::function<void(ScreenPoint)> pointerTarget;
    // Pauses the worker (the paste delay); a stopping manager may end it early, and the
    // result is then false.
    std::function<bool(std::chrono::milliseconds)> pause;
    // The captured screen, on which remote positions are kept (see RdcEnvironment).
    std::function<ScreenRect()> sharedScreen;
  };

  // robot may be null (the desktop offered no input synthesis): every record then fails.
  RdcInput(std::shared_ptr<IInputSynthesis> robot, std::shared_ptr<IClipboard> clipboard,
           bool isMac, Hooks hooks);

  // Move, then press, release or turn as the record says, with its modifier keys held. Throws
  // when the move or the action fails; the modifiers are released all the same.
  void doRdcMouseEvent(const RdcMouseEvent& event);
  // A special key, a letter or digit by key, or any other text pasted through the clipboard.
  // Throws when a key fails; the modifiers are released all the same.
  void doRdcKeyboardEvent(const RdcKeyboardEvent& event);

  // Control was given again: the next position off the shared screen is logged. Any thread.
  void NewHandover() { position_.NewHandover(); }

  // The toolkit key codes of the modifiers a state names, in the order they are pressed.
  static std::vector<int> ModifierKeys(eAltKeyState state, bool isMac);
  // The pointer button a mouse action presses or releases, and whether it presses.
  struct ButtonAction {
    MouseButton button;
    bool press;
  };
  static std::optional<ButtonAction> ButtonActionOf(std::optional<eRdcMouseEvent> action);

 private:
  class HeldModifiers;

  IInputSynthesis& robot();
  ScreenPoint Target(const RdcMouseEvent& event);
  void TurnWheel(int notches);
  void keyboardPressRelease(int keyCode);
  void PasteText(const std::string& text);
  void PressPasteKeys();
  void WaitForPasteTarget(std::optional<std::uint64_t> fetchesBefore);
  void RestoreClipboard(const std::optional<ClipboardContent>& saved);
  int getCopyKeyCodeByOs() const;

  std::shared_ptr<IInputSynthesis> robot_;
  std::shared_ptr<IClipboard> clipboard_;
  bool isMac_;
  Hooks hooks_;
  Logger log_;
  RemotePosition position_;
};

}  // namespace qln
