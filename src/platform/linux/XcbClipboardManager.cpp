#include "platform/linux/XcbClipboardManager.h"

#include <poll.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "logger/QlnLogger.h"
#include "platform/linux/XcbConnection.h"

namespace qln {
namespace {

// How long one wait for the manager's answer lasts before `serve` runs again.
constexpr std::chrono::milliseconds kServeStep{10};

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  const xcb_atom_t atom = InternAtom(c, name);
  if (atom == XCB_ATOM_NONE) throw std::runtime_error(std::string("Cannot look up the X atom ") + name);
  return atom;
}

// The manager's answer to our request, once it has come: whether it saved the clipboard.
std::optional<bool> TakeAnswer(xcb_connection_t* c, xcb_window_t requestor,
                               xcb_atom_t selection) {
  std::optional<bool> answer;
  while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
    XcbReply<xcb_generic_event_t> event(raw);
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(raw);
    if (notify->requestor == requestor && notify->selection == selection) {
      answer = notify->property != XCB_NONE;
    }
  }
  return answer;
}

}  // namespace

bool XcbClipboardManager::Save(std::chrono::milliseconds limit,
                               const std::function<void()>& serve) {
  const Logger log = QlnLogger::GetLogger("XcbClipboardManager");
  try {
    XcbConnection connection(displayName_);
    xcb_connection_t* c = connection.get();
    const xcb_atom_t manager = Intern(c, "CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = Intern(c, "SAVE_TARGETS");
    const xcb_atom_t property = Intern(c, "QLN_SAVE_TARGETS");
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr));
    if (!owner || owner->owner == XCB_NONE) {
      log->debug("No clipboard manager: the clipboard goes with the program");
      return false;
    }
    // The requestor: a window that only receives the manager's answer.
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection.root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_convert_selection(c, window, manager, saveTargets, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!xcb_connection_has_error(c)) {
      if (const auto answer = TakeAnswer(c, window, manager)) {
        log->debug(*answer ? "The clipboard manager keeps the clipboard"
                           : "The clipboard manager refused the clipboard");
        return *answer;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      serve();
      pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&readable, 1, static_cast<int>(std::min(left, kServeStep).count()));
    }
    log->warn("The clipboard manager did not answer within {} ms", limit.count());
  } catch (const std::exception& e) {
    log->warn("Cannot hand the clipboard to the clipboard manager: {}", e.what());
  }
  return false;
}

}  // namespace qln
