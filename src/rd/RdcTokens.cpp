#include "rd/RdcTokens.h"

#include "platform/InputKeys.h"

namespace qln {
namespace {

std::unordered_map<std::string, int> BuildTable() {
  std::unordered_map<std::string, int> table = {
      {"_ADD_", vk::kAdd},
      {"_BACKSPACE_", vk::kBackSpace},
      {"_BREAK_", vk::kCancel},
      {"_CAPSLOCK_", vk::kCapsLock},
      {"_CLEAR_", vk::kClear},
      {"_COMMA_", vk::kComma},
      {"_DECIMAL_", vk::kDecimal},
      {"_DEL_", vk::kDelete},
      {"_DELETE_", vk::kDelete},
      {"_DIVIDE_", vk::kDivide},
      {"_DOWN_", vk::kDown},
      {"_END_", vk::kEnd},
      {"_ENTER_", vk::kEnter},
      {"_ESC_", vk::kEscape},
      {"_ESCAPE_", vk::kEscape},
      {"_HELP_", vk::kHelp},
      {"_HOME_", vk::kHome},
      {"_INS_", vk::kInsert},
      {"_LEFT_", vk::kLeft},
      {"_MULTIPLY_", vk::kMultiply},
      {"_NUMLOCK_", vk::kNumLock},
      {"_PGDN_", vk::kPageDown},
      {"_PGUP_", vk::kPageUp},
      {"_PRTSC_", vk::kPrintScreen},
      {"_RIGHT_", vk::kRight},
      {"_SCROLL_", vk::kScrollLock},
      {"_SEPARATOR_", vk::kSeparator},
      {"_SPACE_", vk::kSpace},
      {"_SUBTRACT_", vk::kSubtract},
      {"_TAB_", vk::kTab},
      {"_UP_", vk::kUp},
  };
  for (int i = 0; i < 12; ++i) table.emplace("_F" + std::to_string(i + 1) + "_", vk::kF1 + i);
  for (int i = 0; i < 4; ++i) table.emplace("_F" + std::to_string(i + 13) + "_", vk::kF13 + i);
  for (int i = 0; i < 10; ++i) {
    table.emplace("_NUMPAD" + std::to_string(i) + "_", vk::kNumpad0 + i);
  }
  return table;
}

// UTF-8 continuation bytes do not start a character.
size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

const std::unordered_map<std::string, int>& mapCode() {
  static const std::unordered_map<std::string, int> table = BuildTable();
  return table;
}

void initListCommand() { mapCode(); }

bool isMapCode(std::string_view text) {
  return !text.empty() && text.front() == '_' && CharacterCount(text) >= 2;
}

std::optional<int> doMapCode(std::string_view token) {
  const auto& table = mapCode();
  const auto it = table.find(std::string(token));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace qln
