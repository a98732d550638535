#pragma once
// Input synthesis on an X11 display through the XTEST extension: the server takes our events
// for the user's own. Keys go through the display's live keyboard map in the active group
// (layout), so that a letter types that letter whatever the layout; a keysym the layout lacks is
// typed through a spare keycode (one without symbols) mapped to it. Modifiers go through keys of
// the modifier map.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "logger/QlnLogger.h"
#include "platform/HeldInput.h"
#include "platform/IInputSynthesis.h"
#include "platform/linux/XcbConnection.h"

namespace qln {

class XcbInputSynthesis final : public IInputSynthesis {
 public:
  // An empty name means $DISPLAY. Throws when the display cannot be reached or has no XTEST.
  explicit XcbInputSynthesis(const std::string& displayName = {});
  // Gives back what it holds (GiveBackLocked).
  ~XcbInputSynthesis() override;
  XcbInputSynthesis(const XcbInputSynthesis&) = delete;
  XcbInputSynthesis& operator=(const XcbInputSynthesis&) = delete;

  ScreenRect DesktopBounds() override;
  void MovePointer(ScreenPoint position) override;
  void PressButton(MouseButton button) override;
  void ReleaseButton(MouseButton button) override;
  void TurnWheel(int notches) override;
  void PressKey(int keyCode) override;
  void ReleaseKey(int keyCode) override;
  bool IsNumLockOn() override;
  void SetNumLock(bool on) override;

 private:
  // One XTEST event, checked: a refusal by the server throws.
  void Fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0);
  void SendFake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0);
  void RefuseOnceGivenBack() const;
  void Check(xcb_void_cookie_t cookie, const char* what);
  void FollowMappingChanges();
  void LoadKeymap();
  xcb_keysym_t SymAt(xcb_keycode_t keycode, int column) const;
  uint16_t CoreState();
  std::optional<xcb_keycode_t> KeycodeOf(xcb_keysym_t keysym);
  std::optional<xcb_keycode_t> XkbKeycodeOf(xcb_keysym_t keysym, int group);
  std::optional<xcb_keycode_t> ModifierKeycodeOf(xcb_keysym_t keysym);
  std::optional<xcb_keycode_t> SpareKeycodeFor(xcb_keysym_t keysym);
  void MapKeycode(xcb_keycode_t keycode, xcb_keysym_t keysym);
  std::optional<xcb_keycode_t> AnyKeycodeOf(xcb_keysym_t keysym) const;
  uint16_t NumLockMask();
  // Releases the buttons and keys still down and gives the spare keycodes back their empty
  // mapping; afterwards every operation is refused. Under mutex_.
  void GiveBackLocked();

  Logger log_;
  std::mutex mutex_;
  std::string displayName_;
  XcbConnection connection_;
  std::unique_ptr<XcbConnection> xkbConnection_;  // XKB's map, for the third and fourth group
  bool xkbUnreadableLogged_ = false;
  // The core keyboard map: keysymsPerKeycode_ symbols for each keycode from minKeycode_ on.
  xcb_keycode_t minKeycode_ = 8;
  xcb_keycode_t maxKeycode_ = 255;
  int keysymsPerKeycode_ = 0;
  std::vector<xcb_keysym_t> keymap_;
  // Keysyms we mapped onto spare keycodes, and the order in which spares are reused.
  std::map<xcb_keysym_t, xcb_keycode_t> spareMapped_;
  size_t nextSpare_ = 0;
  // The keycode each toolkit key went down with, so that it comes up with the same one.
  std::map<int, xcb_keycode_t> pressed_;
  // The buttons we pressed and have not released (X button numbers).
  std::set<uint8_t> buttonsDown_;
  bool givenBack_ = false;
  // The process's end gives back what this object holds, should it still exist then.
  std::unique_ptr<HeldInputRegistration> endOfProcess_;
};

}  // namespace qln
