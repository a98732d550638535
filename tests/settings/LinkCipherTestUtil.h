#pragma once
// Start-up links encrypted by the openssl command line, independently of our own cipher code.
#include <string>

namespace qln::test {

// Base64 of `plain` under the build's link key and IV, from `openssl enc -aes-128-cbc`;
// without padding `plain` must be a whole number of blocks.
std::string EncryptWithOpenssl(const std::string& plain, bool padding = true);

// Percent-encodes every byte outside [A-Za-z0-9.-*] the way a web page's form encoder does.
std::string UrlEscape(const std::string& text);

// UrlEscape with each "%" written as "_", as links carry it.
std::string LinkEscape(const std::string& text);

}  // namespace qln::test
