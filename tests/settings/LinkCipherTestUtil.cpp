#include "settings/LinkCipherTestUtil.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "settings/LinkSecrets.h"
#include "support/fakes/TestEnv.h"

namespace qln::test {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace

std::string EncryptWithOpenssl(const std::string& plain, bool padding) {
  std::vector<std::string> argv = {"openssl", "enc", "-aes-128-cbc", "-K", Hex(linksecrets::kLinkKey),
                                   "-iv", Hex(linksecrets::kLinkIv), "-a", "-A"};
  if (!padding) argv.push_back("-nopad");
  const auto result = Run(argv, std::chrono::seconds(20), plain);
  if (result.status != 0) throw std::runtime_error("openssl enc failed: " + result.err);
  return result.out;
}

std::string UrlEscape(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '*') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string LinkEscape(const std::string& text) {
  std::string out = UrlEscape(text);
  std::replace(out.begin(), out.end(), '%', '_');
  return out;
}

}  // namespace qln::test
