// A stand-in for a desktop's clipboard manager on X11, for tests: it owns CLIPBOARD_MANAGER and
// answers SAVE_TARGETS as the freedesktop.org ClipboardManager protocol asks. It fetches the
// CLIPBOARD selection's text (UTF8_STRING) from its owner, takes the CLIPBOARD selection itself
// and serves that text from then on, after its owner has gone. It prints "ready" once it owns
// CLIPBOARD_MANAGER and "saved N" (bytes) or "refused" at each request, on standard output.
// Usage: qln_clipboard_manager (on $DISPLAY)
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Deleter for the replies and events xcb hands out: it allocates them with malloc, so they must go
// back through free() and not delete.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

// The helpers below use this one connection, so main sets it before it calls them. The window owns
// both selections and receives the fetched text in a property.
xcb_connection_t* c = nullptr;
xcb_window_t window = 0;

// A blocking round trip for each name. The 0 (only_if_exists) makes the server create an atom it
// does not know yet; XCB_NONE comes back when the request fails.
xcb_atom_t Atom(const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : XCB_NONE;
}

// Ends a selection request. A property of XCB_NONE tells the requestor it was refused; otherwise
// the data must be in that property before this call, because the requestor reads it on this
// event. Without the flush the event could stay in xcb's buffer while the loop blocks waiting.
void Notify(xcb_window_t requestor, xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property,
            xcb_timestamp_t time) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = time;
  notify.requestor = requestor;
  notify.selection = selection;
  notify.target = target;
  notify.property = property;
  xcb_send_event(c, 0, requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(c);
}

}  // namespace

int main() {
  c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  window = xcb_generate_id(c);
  // Never mapped. No event mask is needed, since selection events reach the owner or the requestor
  // regardless of one.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t manager = Atom("CLIPBOARD_MANAGER");
  const xcb_atom_t saveTargets = Atom("SAVE_TARGETS");
  const xcb_atom_t clipboard = Atom("CLIPBOARD");
  const xcb_atom_t utf8 = Atom("UTF8_STRING");
  const xcb_atom_t targets = Atom("TARGETS");
  const xcb_atom_t fetched = Atom("QLN_MANAGER_FETCHED");
  xcb_set_selection_owner(c, window, manager, XCB_CURRENT_TIME);
  // Setting an owner has no reply of its own, so the owner is read back. The round trip also means
  // the server has handled the request before "ready" is printed.
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr));
  if (!owner || owner->owner != window) {
    std::fprintf(stderr, "another clipboard manager runs\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  // The save request being served (its requestor and property), and the text kept.
  xcb_window_t requestor = XCB_NONE;
  // Meaningful only while requestor is not XCB_NONE.
  xcb_atom_t requestProperty = XCB_NONE;
  std::string text;
  // Set together with text and cleared when another client takes CLIPBOARD; text then stays but is
  // no longer served.
  bool ownsClipboard = false;

  // Null means the connection is gone, for example because the X server ended; that is the way out
  // of the loop.
  while (xcb_generic_event_t* raw = xcb_wait_for_event(c)) {
    Reply<xcb_generic_event_t> event(raw);
    // The top bit marks events made with SendEvent. Selection owners send SelectionNotify that
    // way, so without the mask that case would be missed.
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST: {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(raw);
        xcb_atom_t answer = XCB_NONE;
        // One save at a time: a second request during a fetch falls through to the Notify below
        // and is refused with XCB_NONE.
        if (request->selection == manager && request->target == saveTargets &&
            requestor == XCB_NONE) {
          requestor = request->requestor;
          requestProperty = request->property;
          // The owner writes the text to the fetched property on our window and then sends
          // SelectionNotify. With no CLIPBOARD owner, the server itself sends one with no
          // property, which ends as "refused".
          xcb_convert_selection(c, window, clipboard, utf8, fetched, XCB_CURRENT_TIME);
          xcb_flush(c);
          break;  // answered once the owner has handed the text over
        }
        if (request->selection == clipboard && ownsClipboard) {
          if (request->target == targets) {
            const xcb_atom_t offered[] = {targets, utf8};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                                XCB_ATOM_ATOM, 32, 2, offered);
            answer = request->property;
          } else if (request->target == utf8) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                                utf8, 8, static_cast<uint32_t>(text.size()), text.data());
            answer = request->property;
          }
        }
        Notify(request->requestor, request->selection, request->target, answer, request->time);
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(raw);
        if (notify->selection != clipboard || requestor == XCB_NONE) break;
        bool saved = false;
        if (notify->property != XCB_NONE) {
          // The 1 deletes the property once it is read to its end. The length counts 4-byte units,
          // so 1 << 24 allows 64 MiB.
          Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
              c, xcb_get_property(c, 1, window, fetched, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
              nullptr));
          // A reply of another type, such as INCR for a transfer in pieces, counts as refused.
          if (property && property->type == utf8) {
            const auto* bytes = static_cast<const char*>(xcb_get_property_value(property.get()));
            text.assign(bytes, static_cast<size_t>(xcb_get_property_value_length(property.get())));
            xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
            ownsClipboard = saved = true;
          }
        }
        if (saved) {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, requestProperty, XCB_ATOM_NONE,
                              32, 0, nullptr);
          std::printf("saved %zu\n", text.size());
        } else {
          std::printf("refused\n");
        }
        std::fflush(stdout);
        Notify(requestor, manager, saveTargets, saved ? requestProperty : XCB_NONE,
               XCB_CURRENT_TIME);
        // Frees the slot for the next save request; until one comes, further SelectionNotify
        // events are ignored.
        requestor = XCB_NONE;
        break;
      }
      case XCB_SELECTION_CLEAR:
        if (reinterpret_cast<const xcb_selection_clear_event_t*>(raw)->selection == clipboard) {
          ownsClipboard = false;
        }
        break;
      default:
        break;
    }
  }
  return 0;
}
