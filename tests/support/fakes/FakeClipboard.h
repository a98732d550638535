#pragma once
// A clipboard in memory that records what it is asked ("save", "set", "text", "restore") and
// can play another program taking the clipboard right after a chosen call, or a paste target
// fetching its content.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/IClipboard.h"

namespace qln::test {

class FakeClipboard final : public IClipboard {
 public:
  static ClipboardContent TextContent(const std::string& text) {
    return {{{"text/plain", text}}};
  }

  std::optional<ClipboardContent> Save() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("save");
    if (unreadable_) return std::nullopt;
    return content_;
  }
  bool SetText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("set");
    content_ = TextContent(text);
    ours_ = true;
    Interfere("set");
    return true;
  }
  std::optional<std::string> Text() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("text");
    return TextLocked();
  }
  bool RestoreIfUnchanged(const ClipboardContent& saved) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("restore");
    const bool unchanged = ours_;
    ours_ = false;
    if (unchanged) content_ = saved;
    return unchanged;
  }

  // Not recorded among the calls: asked while waiting, as often as the waiting needs.
  std::optional<std::uint64_t> Fetches() override {
    std::lock_guard lock(mutex_);
    if (!countingFetches_) return std::nullopt;
    return fetches_;
  }

  // From now on the fetches are counted (as on X11); before, Fetches() cannot tell.
  void CountFetches() {
    std::lock_guard lock(mutex_);
    countingFetches_ = true;
  }
  // A paste target fetches the clipboard's text now; what it gets.
  std::optional<std::string> Fetch() {
    std::lock_guard lock(mutex_);
    ++fetches_;
    return TextLocked();
  }

  // What "another program" puts on the clipboard right after the call named `after`.
  void InterfereAfter(std::string after, ClipboardContent content) {
    std::lock_guard lock(mutex_);
    interfereAfter_ = std::move(after);
    interference_ = std::move(content);
  }
  // What is on the clipboard, put there by someone else than the code under test.
  void SetContent(ClipboardContent content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
    ours_ = false;
  }
  // Another program takes the clipboard now.
  void TakenByOther(ClipboardContent content) { SetContent(std::move(content)); }
  void SetUnreadable(bool unreadable) {
    std::lock_guard lock(mutex_);
    unreadable_ = unreadable;
  }
  ClipboardContent Content() {
    std::lock_guard lock(mutex_);
    return content_;
  }
  std::vector<std::string> TakeCalls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  std::optional<std::string> TextLocked() const {
    for (const auto& [format, bytes] : content_.formats) {
      if (format == "text/plain") return bytes;
    }
    return std::nullopt;
  }
  void Interfere(const std::string& call) {
    if (interfereAfter_ != call) return;
    content_ = interference_;
    ours_ = false;
    interfereAfter_.clear();
  }

  std::mutex mutex_;
  ClipboardContent content_;
  bool ours_ = false;
  bool unreadable_ = false;
  bool countingFetches_ = false;
  std::uint64_t fetches_ = 0;
  std::string interfereAfter_;
  ClipboardContent interference_;
  std::vector<std::string> calls_;
};

}  // namespace qln::test
