#pragma once
// Screens and grabbing on an X11 display, through xcb.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <xcb/xcb.h>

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
//
// A grab is compared where the server put it with the last picture handed out, before any
// copy: while the screen stays the same, that picture is handed out again and nothing moves;
// otherwise only the rows that changed are copied into a free buffer.
class XcbScreenGrabber final : public IScreenGrabber {
 public:
  explicit XcbScreenGrabber(const std::string& displayName);
  ~XcbScreenGrabber() override;
  XcbScreenGrabber(const XcbScreenGrabber&) = delete;
  XcbScreenGrabber& operator=(const XcbScreenGrabber&) = delete;

  PicturePtr Grab(const ScreenRect& rect) override;
  bool UsesSharedMemory() const { return useShm_; }

 private:
  // A picture buffer and the generation of the picture it holds (0: none to build on).
  struct Buffer {
    std::shared_ptr<Pixels> pixels;
    uint64_t generation = 0;
  };

  // Grabs a rectangle lying inside the root window; the result stays valid until the next call.
  const uint8_t* GrabPart(const ScreenRect& part);
  const uint8_t* GrabShm(const ScreenRect& part);
  const uint8_t* GrabPlain(const ScreenRect& part);
  void AttachSegment(size_t bytes);
  void DetachSegment();
  // The picture from a whole-rectangle grab in our byte order, built on the last one.
  PicturePtr Refresh(const ScreenRect& rect, const uint8_t* source);
  // The picture from a grab that needs black borders or byte swapping, copied whole.
  PicturePtr CopyWhole(const ScreenRect& rect, const ScreenRect& part);
  // Drops what Refresh builds on.
  void Forget();
  Buffer& FreeBuffer(size_t pixels);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  bool swapBytes_ = false;  // the server's pixel byte order differs from ours
  bool useShm_ = false;
  uint32_t shmSeg_ = 0;
  int shmId_ = -1;
  uint8_t* shmAddr_ = nullptr;
  size_t shmSize_ = 0;
  std::shared_ptr<void> plainReply_;  // keeps GetImage's pixels alive until they are copied
  // Pictures are handed out and kept by the encoder as its previous picture; a buffer is
  // written again only once nobody else holds it.
  std::vector<Buffer> pool_;
  Buffer overflow_;  // a buffer made while every pooled one was held
  // The last picture handed out, what it shows, and per row the generation that last changed
  // it: a free buffer of generation g lacks exactly the rows changed after g.
  std::shared_ptr<Pixels> last_;
  ScreenRect lastRect_;
  uint64_t generation_ = 0;
  std::vector<uint64_t> rowChanged_;
};

}  // namespace qln
