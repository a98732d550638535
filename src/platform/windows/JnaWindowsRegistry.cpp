#include "platform/windows/JnaWindowsRegistry.h"

#include <windows.h>

#include <vector>

#include "platform/windows/WinText.h"

namespace qln {
namespace {

// A value that grows between asking for its size and reading it is read again, this often.
constexpr int kReadAttempts = 4;

[[noreturn]] void Fail(const std::string& keyPath, const std::string& valueName, LSTATUS status) {
  const std::string value = "HKEY_CURRENT_USER\\" + keyPath + "\\" + valueName;
  if (status == ERROR_UNSUPPORTED_TYPE) {
    throw RegistryError("Unexpected registry type of " + value);
  }
  throw RegistryError(Win32ErrorText(("RegGetValue " + value).c_str(), status));
}

}  // namespace

int32_t JnaWindowsRegistry::GetIntValueCurrentUser(const std::string& keyPath,
                                                   const std::string& valueName) {
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, Utf8ToWide(keyPath).c_str(), Utf8ToWide(valueName).c_str(),
                   RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) Fail(keyPath, valueName, status);
  return static_cast<int32_t>(value);
}

std::string JnaWindowsRegistry::GetStrValueCurrentUser(const std::string& keyPath,
                                                       const std::string& valueName) {
  const std::wstring key = Utf8ToWide(keyPath);
  const std::wstring name = Utf8ToWide(valueName);
  // Environment references such as %USERPROFILE% stay as they are stored.
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  LSTATUS status = ERROR_MORE_DATA;
  for (int attempt = 0; attempt < kReadAttempts && status == ERROR_MORE_DATA; ++attempt) {
    DWORD size = 0;
    status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), flags, nullptr, nullptr,
                          &size);
    if (status != ERROR_SUCCESS) break;
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), flags, nullptr,
                          text.data(), &size);
    // The system ends the text with a zero, also when it was stored without one.
    if (status == ERROR_SUCCESS) return WideToUtf8(text.data());
  }
  Fail(keyPath, valueName, status);
}

}  // namespace qln
