#pragma once
// The keyboard map as XKB has it: up to four groups (layouts) per key, each with its own levels.
// The core keyboard map puts only the first two groups at fixed columns; a third or fourth
// layout of the desktop (setxkbmap -layout us,de,fr,ru) can be found only here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace qln {

class XkbKeymap {
 public:
  // One key's symbols: `width` levels for each of its groups, group after group.
  struct Key {
    uint8_t groupInfo = 0;  // the number of groups, and what a group beyond them means
    uint8_t width = 0;
    std::vector<xcb_keysym_t> syms;
  };

  // The core keyboard's map, read over `c` (on which this turns XKB on: use a connection that
  // does not rely on core MappingNotify events). Throws when the display has no XKB.
  static XkbKeymap Read(xcb_connection_t* c);
  XkbKeymap(xcb_keycode_t firstKeycode, std::vector<Key> keys);

  // The keycode whose first level gives the keysym while `group` (0 to 3) is active; a key
  // with fewer groups gives those of the group that the server uses instead.
  std::optional<xcb_keycode_t> KeycodeOf(xcb_keysym_t keysym, int group) const;
  // The group a key with this group information uses while `group` is active; nullopt for a key
  // without symbols.
  static std::optional<int> EffectiveGroup(uint8_t groupInfo, int group);

 private:
  xcb_keycode_t firstKeycode_;
  std::vector<Key> keys_;
};

}  // namespace qln
