#pragma once
// What every user of the X display shares: opening a connection, finding its screen, and owning
// the blocks that xcb hands over.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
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

// X places windows and the pointer at 16-bit positions: a larger value sent as it is would wrap
// round to a place on screen, so it stops at the nearest end of the range instead.
inline int16_t ToInt16(int value) {
  return static_cast<int16_t>(std::clamp<int>(value, std::numeric_limits<int16_t>::min(),
                                              std::numeric_limits<int16_t>::max()));
}

// Connects to the display with this name (empty: $DISPLAY). Throws, naming the display, when
// it cannot; the caller owns the connection.
xcb_connection_t* OpenDisplay(const std::string& name, int* screenNumber);
// The screen with this number; throws when the display has none.
xcb_screen_t* ScreenOf(xcb_connection_t* c, int number);

// The atom of this name, made if the server has none yet; XCB_ATOM_NONE when the server does
// not answer.
xcb_atom_t InternAtom(xcb_connection_t* c, const char* name);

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
