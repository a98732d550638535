#include "settings/Options.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "tools/JavaText.h"

namespace qln {
namespace {

// The first group of a random UUID's text form: 8 lower-case hexadecimal digits.
std::string RandomUuidPrefix() {
  std::array<unsigned char, 4> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random source for the stream name");
  }
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

}  // namespace

Options::Options() : Options(PlatformOsName()) {}

Options::Options(std::string_view osName)
    : isMac_(NameIsMac(osName)), isWin_(NameIsWindows(osName)), isLinux_(NameIsLinux(osName)) {}

void Options::SetStreamName(std::string name) {
  streamName_ = std::move(name);
  if (version_.empty()) return;
  if (streamName_.empty() || streamName_ == "f") streamName_ = "QLN";
  streamName_ += "_" + RandomUuidPrefix();
}

std::string_view Options::PlatformOsName() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "Mac OS X";
#else
  return "Linux";
#endif
}

bool Options::NameIsWindows(std::string_view osName) {
  return jtext::ToLowerAscii(osName).find("win") != std::string::npos;
}

bool Options::NameIsMac(std::string_view osName) {
  return jtext::ToLowerAscii(osName).find("mac") != std::string::npos;
}

bool Options::NameIsLinux(std::string_view osName) {
  const std::string name = jtext::ToLowerAscii(osName);
  const size_t aix = name.find("aix");
  return name.find("nix") != std::string::npos || name.find("nux") != std::string::npos ||
         (aix != std::string::npos && aix > 0);
}

bool Options::IsWindows() { return NameIsWindows(PlatformOsName()); }

bool Options::IsMacOsx() { return NameIsMac(PlatformOsName()); }

std::string Options::getSlash() { return IsWindows() ? "\\" : "/"; }

std::string Options::getTrimFolder(const std::string& folder) {
  const std::string slash = getSlash();
  if (!folder.empty() && folder.back() == slash[0]) return folder;
  return folder + slash;
}

}  // namespace qln
