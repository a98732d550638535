#pragma once
// What every user of the X display shares: opening a connection, finding its screen, and owning
// the blocks that xcb hands over.
#include <cstdlib>
#include <memory>
#include <string>

#include <xcb/xcb.h>

namespace qln {

// xcb hands replies and errors over as malloc'ed blocks.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Connects to the display with this name (empty: $DISPLAY). Throws, naming the display, when
// it cannot; the caller owns the connection.
xcb_connection_t* OpenDisplay(const std::string& name, int* screenNumber);
// The screen with this number; throws when the display has none.
xcb_screen_t* ScreenOf(xcb_connection_t* c, int number);

// Throws unless the screen's pixels are 32 bits 0x00RRGGBB, the one layout we grab and draw.
void RequireRgb32Pixels(xcb_connection_t* c, const xcb_screen_t* screen);

// One connection of our own, closed with the object.
class XcbConnection {
 public:
  explicit XcbConnection(const std::string& displayName);
  ~XcbConnection();
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  // The server has handled every request sent so far when this returns. False once the
  // connection is broken.
  bool RoundTrip() const;

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace qln
