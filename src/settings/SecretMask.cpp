#include "settings/SecretMask.h"

#include "logger/LogText.h"
#include "tools/JavaText.h"

namespace qln {

std::string MaskSecret(std::string_view secret) { return LengthForLog(secret); }

std::string MaskLink(std::string_view link) {
  constexpr std::string_view kScheme = "quillon:";
  if (jtext::ToLowerAscii(link.substr(0, kScheme.size())) == kScheme) {
    return std::string(link.substr(0, kScheme.size())) + MaskSecret(link.substr(kScheme.size()));
  }
  return MaskSecret(link);
}

std::string MaskAnswer(std::string_view answer) {
  const auto parts = jtext::Split(answer, "&");
  if (parts.empty() || parts[0] != "success") {
    // Error answers are short codes; anything longer may be data and is masked whole.
    return answer.size() <= 16 ? std::string(answer) : MaskSecret(answer);
  }
  std::string masked = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) masked += "&" + MaskSecret(parts[i]);
  return masked;
}

}  // namespace qln
