#pragma once
// Screens and grabbing on an X11 display, through xcb.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "platform/GrabBuffers.h"
#include "platform/IScreens.h"

namespace qln {

// The screens are the display's RandR monitors (the primary one first, it is the default);
// a server without monitors gives one screen covering the whole root window.
class XcbScreens final : public IScreens {
 public:
  // An empty name means $DISPLAY. Nothing connects before the first call.
  explicit XcbScreens(std::string displayName = {});
  ~XcbScreens() override;
  XcbScreens(const XcbScreens&) = delete;
  XcbScreens& operator=(const XcbScreens&) = delete;

  std::vector<ScreenInfo> GetScreens() override;
  ScreenInfo GetDefaultScreen() override;
  std::unique_ptr<IScreenGrabber> CreateGrabber() override;
  ScreenPoint GetPointerPosition() override;

 private:
  xcb_connection_t* Connection();  // with mutex_ held; reconnects after a broken connection

  std::string displayName_;
  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  bool hasMonitors_ = false;  // RandR 1.5 or later
};

// Grabs through its own connection, so that grabbing never waits behind other users of the
// display; through a MIT-SHM segment when the server offers one, else with plain GetImage.
class XcbScreenGrabber final : public IScreenGrabber {
 public:
  explicit XcbScreenGrabber(const std::string& displayName);
  ~XcbScreenGrabber() override;
  XcbScreenGrabber(const XcbScreenGrabber&) = delete;
  XcbScreenGrabber& operator=(const XcbScreenGrabber&) = delete;

  PicturePtr Grab(const ScreenRect& rect) override;
  bool UsesSharedMemory() const { return useShm_; }

 private:
  // Grabs a rectangle lying inside the root window; the result stays valid until the next call.
  const uint8_t* GrabPart(const ScreenRect& part);
  const uint8_t* GrabShm(const ScreenRect& part);
  const uint8_t* GrabPlain(const ScreenRect& part);
  void AttachSegment(size_t bytes);
  void DetachSegment();

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  bool swapBytes_ = false;  // the server's pixel byte order differs from ours
  bool useShm_ = false;
  uint32_t shmSeg_ = 0;
  int shmId_ = -1;
  uint8_t* shmAddr_ = nullptr;
  size_t shmSize_ = 0;
  std::shared_ptr<void> plainReply_;  // keeps GetImage's pixels alive until they are copied
  PicturePool pool_;
};

}  // namespace qln
