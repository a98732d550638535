#pragma once
// The remote keyboard's special-key tokens ("_ENTER_", "_F5_") and the toolkit key codes
// (platform/InputKeys.h) they press.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qln {

// The process's token table: built once, on first use, and never changed, so every
// remote-control manager of the process (after any number of restarts) finds every token.
const std::unordered_map<std::string, int>& mapCode();
// Builds the table when the process has none yet.
void initListCommand();

// The text names a special key: it starts with "_" and has at least two characters.
bool isMapCode(std::string_view text);
// The key code of a token, nullopt for a text that is no token of the table.
std::optional<int> doMapCode(std::string_view token);

}  // namespace qln
