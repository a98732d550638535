#pragma once
// The laser pointer's window: the dot "rdp.png", 19 x 19, centred on the remote participant's
// position. It keeps the latest position and moves there only when it is shown, which the
// capture thread does right after each grab.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "logger/QlnLogger.h"
#include "platform/IPointerWindow.h"

namespace qln {

class RdpPointer {
 public:
  static constexpr int width = 19;
  static constexpr int height = 19;
  // Puts the window's centre pixel on the remote position.
  static constexpr int kCentreOffset = 9;
  // Loads the dot, the resource "rdp.png" unless another picture is named (a failure is logged
  // and a plain square stands in), and builds the window, hidden. destroyOnHide: each Hide also
  // destroys the window and the next Show builds a new one (Linux).
  RdpPointer(std::shared_ptr<IPointerWindowFactory> windows, bool destroyOnHide,
             const std::string& imagePath = {});
  ~RdpPointer();
  RdpPointer(const RdpPointer&) = delete;
  RdpPointer& operator=(const RdpPointer&) = delete;

  // Stores the window position for the remote position (x, y); moves nothing. Any thread.
  void SetPosition(int x, int y);

  // The window operations. Not thread-safe: the owner lets one caller in at a time.
  // Builds the window if needed, moves it to the stored position and shows it. Throws when the
  // window cannot be built or shown.
  void Show();
  // Hides it; it is off the screen when this returns. Throws on a failure.
  void Hide();
  // Destroys the window, ignoring failures.
  void Clear();

  // The stored top-left corner, and whether a position was ever stored.
  int32_t CurrentX() const;
  int32_t CurrentY() const;
  bool FirstSetLocationReceive() const { return firstSetLocationReceive_; }

 private:
  void BuildWindow();

  Logger log_;
  std::shared_ptr<IPointerWindowFactory> windows_;
  const bool destroyOnHide_;
  ArgbImage imagePointer_;
  std::unique_ptr<IPointerWindow> mainDialog_;
  // x in the high half, y in the low half: one position is never read half old, half new.
  std::atomic<uint64_t> current_{0};
  std::atomic<bool> firstSetLocationReceive_{false};
};

// The picture of a PNG file or resource as ARGB pixels; throws when it cannot be read.
ArgbImage LoadArgbImage(const std::string& path);

}  // namespace qln
