#include "settings/Version.h"

#include <algorithm>

#include "tools/JavaText.h"

namespace qln {

std::string Version::GetVersion() { return "9.5.1.1120"; }

bool Version::CheckIsValidVersion(std::string_view current, std::string_view required) {
  if (current.empty() || required.empty()) return false;
  std::string cur(current);
  std::string req(required);
  std::replace(cur.begin(), cur.end(), ',', '.');
  std::replace(req.begin(), req.end(), ',', '.');
  const auto curParts = jtext::Split(cur, ".");
  const auto reqParts = jtext::Split(req, ".");
  // "...", "." and "," split into no part at all: nothing to compare, no version.
  if (curParts.empty() || reqParts.empty()) return false;
  if (curParts.size() > reqParts.size()) return false;
  for (size_t i = 0; i < curParts.size(); ++i) {
    const auto a = jtext::ParseInt(curParts[i]);
    const auto b = jtext::ParseInt(reqParts[i]);
    if (!a || !b) return false;
    if (*a != *b) return *a > *b;
  }
  return true;
}

}  // namespace qln
