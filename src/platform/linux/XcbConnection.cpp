#include "platform/linux/XcbConnection.h"

#include <cstring>
#include <stdexcept>

namespace qln {

xcb_connection_t* OpenDisplay(const std::string& name, int* screenNumber) {
  xcb_connection_t* c = xcb_connect(name.empty() ? nullptr : name.c_str(), screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    const char* env = std::getenv("DISPLAY");
    throw std::runtime_error("Cannot open X display " +
                             (name.empty() ? std::string(env ? env : "(unset)") : name));
  }
  return c;
}

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_screen_t* ScreenOf(xcb_connection_t* c, int number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem && i < number; ++i) xcb_screen_next(&it);
  if (!it.rem) throw std::runtime_error("X display has no screen " + std::to_string(number));
  return it.data;
}

void RequireRgb32Pixels(xcb_connection_t* c, const xcb_screen_t* screen) {
  int bitsPerPixel = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem;
       xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) bitsPerPixel = it.data->bits_per_pixel;
  }
  bool rgbMasks = false;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        rgbMasks = v.data->red_mask == 0xff0000 && v.data->green_mask == 0x00ff00 &&
                   v.data->blue_mask == 0x0000ff;
      }
    }
  }
  if (bitsPerPixel != 32 || !rgbMasks) {
    throw std::runtime_error("Unsupported X pixel format: depth " +
                             std::to_string(screen->root_depth) + ", " +
                             std::to_string(bitsPerPixel) + " bits per pixel");
  }
}

XcbConnection::XcbConnection(const std::string& displayName) {
  int screenNumber = 0;
  connection_ = OpenDisplay(displayName, &screenNumber);
  try {
    screen_ = ScreenOf(connection_, screenNumber);
  } catch (...) {
    xcb_disconnect(connection_);
    throw;
  }
}

XcbConnection::~XcbConnection() { xcb_disconnect(connection_); }

bool XcbConnection::RoundTrip() const {
  // GetInputFocus is the customary no-op request: its reply comes after everything before it.
  XcbReply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return reply != nullptr;
}

}  // namespace qln
