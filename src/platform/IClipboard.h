#pragma once
// The desktop's clipboard as remote control uses it: text that cannot be typed key by key is
// put there and pasted, and what the clipboard held before is put back. The program's
// implementation goes through Qt on the GUI thread (ui/GuiClipboard); tests use a fake.
//
// Called from worker threads; an implementation never lets its caller wait without a bound.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qln {

// Everything the clipboard offered at one moment, in every format (MIME type and bytes), so
// that putting it back loses nothing. No formats: the clipboard was empty.
struct ClipboardContent {
  std::vector<std::pair<std::string, std::string>> formats;
  bool operator==(const ClipboardContent&) const = default;
};

class IClipboard {
 public:
  virtual ~IClipboard() = default;
  // What the clipboard holds now; nullopt when it cannot be read.
  virtual std::optional<ClipboardContent> Save() = 0;
  // Puts a UTF-8 text on the clipboard, replacing everything; false when that failed.
  virtual bool SetText(const std::string& text) = 0;
  // The clipboard's text in UTF-8; nullopt when it holds no text or cannot be read.
  virtual std::optional<std::string> Text() = 0;
  // Puts saved content back, but only while the clipboard still holds what this object's last
  // SetText put there: whatever another program put there since is left alone. True when the
  // content was put back.
  virtual bool RestoreIfUnchanged(const ClipboardContent& saved) = 0;
  // How many times programs have fetched content from this process's clipboard, counting up
  // from any start: a paste target that asks for the content after the paste keys raises it.
  // Where the content is handed over without the owner seeing it happen, or the platform's
  // clipboard cannot tell, nullopt (the default): the paste then waits a fixed pause. Never
  // waits.
  virtual std::optional<std::uint64_t> Fetches() { return std::nullopt; }
};

}  // namespace qln
