#pragma once
// One encoded Screen Video v2 frame: the whole FLV video tag body, on its way from the capture
// thread through the send queue to the network.
#include <cstdint>
#include <memory>
#include <vector>

namespace qln {

class FrameSV2 {
 public:
  FrameSV2() = default;
  FrameSV2(std::vector<uint8_t> data, bool isKeyframe)
      : data_(std::make_shared<const std::vector<uint8_t>>(std::move(data))),
        isKeyframe_(isKeyframe) {}

  // Shared so that handing a frame between threads never copies its bytes; null after Clear.
  const std::shared_ptr<const std::vector<uint8_t>>& Data() const { return data_; }
  bool IsKeyframe() const { return isKeyframe_; }
  // Whole kilobytes (length / 1024, rounded down); 0 without data.
  int64_t LengthDataKb() const {
    return data_ ? static_cast<int64_t>(data_->size()) / 1024 : 0;
  }
  void Clear() { data_.reset(); }

 private:
  std::shared_ptr<const std::vector<uint8_t>> data_;
  bool isKeyframe_ = false;
};

}  // namespace qln
