#include "platform/linux/XkbKeymap.h"

#include <stdexcept>

#include "platform/linux/XcbConnection.h"
#include "platform/linux/XcbXkb.h"

namespace qln {
namespace {

// The group information byte of a key (XKB protocol, KeySymMap): the number of groups in the
// low nibble, the out-of-range rule in the top two bits, a redirect target in bits 4 and 5.
constexpr uint8_t kGroupCountMask = 0x0f;
constexpr uint8_t kRangeRuleMask = 0xc0;
constexpr uint8_t kClampIntoRange = 0x40;
constexpr uint8_t kRedirectIntoRange = 0x80;

}  // namespace

XkbKeymap::XkbKeymap(xcb_keycode_t firstKeycode, std::vector<Key> keys)
    : firstKeycode_(firstKeycode), keys_(std::move(keys)) {}

XkbKeymap XkbKeymap::Read(xcb_connection_t* c) {
  XcbReply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
      c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
  if (!use || !use->supported) throw std::runtime_error("The X display offers no XKB");
  const xcb_setup_t* setup = xcb_get_setup(c);
  const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  XcbReply<xcb_xkb_get_map_reply_t> reply(xcb_xkb_get_map_reply(
      c,
      xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS, 0, 0, 0,
                      setup->min_keycode, count, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      nullptr));
  if (!reply) throw std::runtime_error("Cannot read the XKB keyboard map");
  xcb_xkb_get_map_map_t map{};
  xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(reply.get()), reply->nTypes, reply->nKeySyms,
                             reply->nKeyActions, reply->totalActions, reply->totalKeyBehaviors,
                             reply->virtualMods, reply->totalKeyExplicit,
                             reply->totalModMapKeys, reply->totalVModMapKeys, reply->present,
                             &map);
  std::vector<Key> keys;
  for (auto it = xcb_xkb_get_map_map_syms_rtrn_iterator(reply.get(), &map); it.rem > 0;
       xcb_xkb_key_sym_map_next(&it)) {
    const xcb_xkb_key_sym_map_t* entry = it.data;
    const xcb_keysym_t* syms = xcb_xkb_key_sym_map_syms(entry);
    keys.push_back({entry->groupInfo, entry->width,
                    std::vector<xcb_keysym_t>(syms, syms + xcb_xkb_key_sym_map_syms_length(entry))});
  }
  return XkbKeymap(reply->firstKeySym, std::move(keys));
}

std::optional<int> XkbKeymap::EffectiveGroup(uint8_t groupInfo, int group) {
  const int groups = groupInfo & kGroupCountMask;
  if (groups == 0) return std::nullopt;
  if (group < groups) return group;
  switch (groupInfo & kRangeRuleMask) {
    case kClampIntoRange: return groups - 1;
    case kRedirectIntoRange: {
      const int target = (groupInfo >> 4) & 3;
      return target < groups ? target : 0;
    }
    default: return group % groups;  // wrap, the usual rule
  }
}

std::optional<xcb_keycode_t> XkbKeymap::KeycodeOf(xcb_keysym_t keysym, int group) const {
  for (size_t i = 0; i < keys_.size(); ++i) {
    const Key& key = keys_[i];
    const auto effective = EffectiveGroup(key.groupInfo, group);
    if (!effective || key.width == 0) continue;
    const size_t at = static_cast<size_t>(*effective) * key.width;
    if (at < key.syms.size() && key.syms[at] == keysym) {
      return static_cast<xcb_keycode_t>(firstKeycode_ + i);
    }
  }
  return std::nullopt;
}

}  // namespace qln
