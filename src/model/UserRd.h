#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qln {

// A participant who can receive remote control or the pointer; equal by id.
class UserRd {
 public:
  // The most characters (Unicode code points) of a name that are kept for display: a longer
  // name keeps its first ones and an ellipsis, this many in all. The id is never cut, so the
  // participant stays the one the server means whatever their name.
  static constexpr size_t kNameLimit = 256;

  UserRd() = default;
  UserRd(int id, std::string_view name) : id_(id), name_(NameForDisplay(name)) {}
  int Id() const { return id_; }
  void SetId(int id) { id_ = id; }
  // The name as kept: cut to kNameLimit characters.
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) { name_ = NameForDisplay(name); }
  bool operator==(const UserRd& other) const { return id_ == other.id_; }
  // This announcement's entry in the handover lists: shared by every copy, different for each
  // announcement, even of the same id, so that a list removes exactly the entry it was given.
  const void* Entry() const { return entry_.get(); }

  // A UTF-8 name as kept for display: whole up to kNameLimit characters, else its first
  // kNameLimit - 1 characters and "…". A cut never splits a character's bytes.
  static std::string NameForDisplay(std::string_view name) {
    // A character has at least one byte: a name this short is whole.
    if (name.size() <= kNameLimit) return std::string(name);
    // Where each character starts: any byte but a UTF-8 continuation byte (10xxxxxx), so that a
    // stray continuation byte stays with the character before it.
    const auto starts = [&name](size_t at) {
      return (static_cast<unsigned char>(name[at]) & 0xC0) != 0x80;
    };
    size_t characters = 0;
    for (size_t at = 0; at < name.size(); ++at) {
      if (!starts(at) || ++characters < kNameLimit) continue;
      // The last character that may be kept: the ellipsis takes its place unless the name ends
      // with it.
      for (size_t after = at + 1; after < name.size(); ++after) {
        if (starts(after)) return std::string(name.substr(0, at)) + "\xE2\x80\xA6";  // U+2026
      }
      break;
    }
    return std::string(name);
  }

 private:
  int id_ = -1;
  std::string name_;
  std::shared_ptr<const char> entry_ = std::make_shared<const char>('\0');
};

}  // namespace qln
