#include "platform/linux/XcbConnection.h"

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

xcb_screen_t* ScreenOf(xcb_connection_t* c, int number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem && i < number; ++i) xcb_screen_next(&it);
  if (!it.rem) throw std::runtime_error("X display has no screen " + std::to_string(number));
  return it.data;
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
