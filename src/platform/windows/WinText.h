#pragma once
// Text at the Win32 boundary: UTF-8 to and from UTF-16, and the text of a failed call.
#include <string>
#include <string_view>

namespace qln {

// Invalid sequences become U+FFFD in both directions.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// "<call> failed: error <code> (<system's message>)".
std::string Win32ErrorText(const char* call, unsigned long code);
// The same for the calling thread's last error.
std::string LastErrorText(const char* call);

}  // namespace qln
