#pragma once
#include <memory>
#include <string>

namespace qln {

// A participant who can receive remote control or the pointer; equal by id.
class UserRd {
 public:
  UserRd() = default;
  UserRd(int id, std::string name) : id_(id), name_(std::move(name)) {}
  int Id() const { return id_; }
  void SetId(int id) { id_ = id; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  bool operator==(const UserRd& other) const { return id_ == other.id_; }
  // This announcement's entry in the handover lists: shared by every copy, different for each
  // announcement, even of the same id, so that a list removes exactly the entry it was given.
  const void* Entry() const { return entry_.get(); }

 private:
  int id_ = -1;
  std::string name_;
  std::shared_ptr<const char> entry_ = std::make_shared<const char>('\0');
};

}  // namespace qln
