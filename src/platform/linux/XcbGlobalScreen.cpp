#include "platform/linux/XcbGlobalScreen.h"

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "logger/QlnLogger.h"
#include "logger/ThreadName.h"
#include "platform/SynthesizedInput.h"

namespace qln {
namespace {

// Categories of the recorded data (RECORD protocol, EnableContext reply).
constexpr uint8_t kFromServer = 0;
constexpr uint8_t kStartOfData = 4;
constexpr uint8_t kEndOfData = 5;
// Device events arrive as core events of 32 bytes each (no element headers asked for).
constexpr int kEventSize = 32;
constexpr xcb_keysym_t kEscapeKeysym = 0xff1b;  // XK_Escape
// The server answers a disabled context with its end of data at once; past this the recording
// connection is cut instead.
constexpr std::chrono::seconds kEndOfDataWait{2};

Logger Log() {
  static const Logger log = QlnLogger::GetLogger("GlobalScreen");
  return log;
}

void RequireRecord(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* record = xcb_get_extension_data(c, &xcb_record_id);
  if (!record || !record->present) {
    throw NativeHookException("The X server has no RECORD extension");
  }
  XcbReply<xcb_record_query_version_reply_t> version(xcb_record_query_version_reply(
      c, xcb_record_query_version(c, XCB_RECORD_MAJOR_VERSION, XCB_RECORD_MINOR_VERSION),
      nullptr));
  if (!version) throw NativeHookException("The X server's RECORD extension does not answer");
}

// A connection for the hook; a display that cannot be opened is the hook's failure.
std::unique_ptr<XcbConnection> Connect(const std::string& displayName) {
  try {
    return std::make_unique<XcbConnection>(displayName);
  } catch (const std::exception& e) {
    throw NativeHookException(e.what());
  }
}

int16_t Swap16(int16_t v) {
  return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v)));
}

}  // namespace

XButtonAction ActionOfXButton(int xButton) {
  using Kind = XButtonAction::Kind;
  switch (xButton) {
    case 1: return {Kind::kPress, NativeButton::kLeft};
    case 2: return {Kind::kPress, NativeButton::kMiddle};
    case 3: return {Kind::kPress, NativeButton::kRight};
    case 4: return {Kind::kWheel, -1};
    case 5: return {Kind::kWheel, 1};
    case 6:
    case 7: return {};
    default:
      if (xButton >= 8) return {Kind::kPress, NativeButton::kFirstExtra + (xButton - 8)};
      return {};
  }
}

XcbGlobalScreen::XcbGlobalScreen(std::string displayName)
    : displayName_(std::move(displayName)) {}

XcbGlobalScreen::~XcbGlobalScreen() { Shutdown(); }

void XcbGlobalScreen::LoadLib() {
  auto connection = Connect(displayName_);
  RequireRecord(connection->get());
}

void XcbGlobalScreen::StartHook() {
  control_ = Connect(displayName_);
  try {
    xcb_connection_t* c = control_->get();
    RequireRecord(c);
    data_ = Connect(displayName_);

    context_ = xcb_generate_id(c);
    xcb_record_range_t range{};
    // Key releases (3) and button presses (4): Escape, the buttons and the wheel.
    range.device_events = {XCB_KEY_RELEASE, XCB_BUTTON_PRESS};
    const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_record_create_context_checked(c, context_, 0, 1, 1, &clients, &range)));
    if (error) {
      context_ = 0;
      throw NativeHookException("RECORD refused the context, X error " +
                                std::to_string(error->error_code));
    }

    // The data connection stays inside EnableContext until the context is disabled: every
    // recorded batch is one more reply to that one request.
    enableCookie_ = xcb_record_enable_context(data_->get(), context_);
    xcb_generic_error_t* rawError = nullptr;
    XcbReply<xcb_record_enable_context_reply_t> start(
        xcb_record_enable_context_reply(data_->get(), enableCookie_, &rawError));
    XcbReply<xcb_generic_error_t> enableError(rawError);
    if (!start || start->category != kStartOfData) {
      throw NativeHookException("RECORD did not start recording");
    }
    keySymbols_ = xcb_key_symbols_alloc(c);
    if (!keySymbols_) throw NativeHookException("Cannot read the X keyboard map");
  } catch (...) {
    FreeRecording();
    throw;
  }
  // What was synthesized while no hook watched never comes to this one.
  SynthesizedInputLedger::Process().Clear();
  stopping_ = false;
  ended_ = false;
  thread_ = std::thread([this] { run(); });
}

void XcbGlobalScreen::StopHook() {
  stopping_ = true;
  if (thread_.joinable()) {
    xcb_record_disable_context(control_->get(), context_);
    const bool answered = control_->RoundTrip();
    std::unique_lock lock(endMutex_);
    if (!answered || !endChanged_.wait_for(lock, kEndOfDataWait, [this] { return ended_.load(); })) {
      // The end of data is not coming: cutting the connection ends the thread's read.
      shutdown(xcb_get_file_descriptor(data_->get()), SHUT_RDWR);
    }
    lock.unlock();
    thread_.join();
  }
  FreeRecording();
}

void XcbGlobalScreen::FreeRecording() {
  if (keySymbols_) xcb_key_symbols_free(keySymbols_);
  keySymbols_ = nullptr;
  if (context_ && control_) {
    xcb_record_free_context(control_->get(), context_);
    control_->RoundTrip();
  }
  context_ = 0;
  data_.reset();
  control_.reset();
}

void XcbGlobalScreen::run() {
  SetCurrentThreadName("GlobalScreen");
  for (;;) {
    xcb_generic_error_t* rawError = nullptr;
    XcbReply<xcb_record_enable_context_reply_t> reply(
        xcb_record_enable_context_reply(data_->get(), enableCookie_, &rawError));
    XcbReply<xcb_generic_error_t> error(rawError);
    if (!reply) {
      if (!stopping_) Log()->error("The global hook lost its X display connection");
      break;
    }
    if (reply->category == kEndOfData) break;
    if (reply->category != kFromServer) continue;
    const uint8_t* bytes = xcb_record_enable_context_data(reply.get());
    const int length = xcb_record_enable_context_data_length(reply.get());
    for (int at = 0; at + kEventSize <= length; at += kEventSize) {
      OnDeviceEvent(bytes + at, reply->client_swapped != 0);
    }
  }
  {
    std::lock_guard lock(endMutex_);
    ended_ = true;
  }
  endChanged_.notify_all();
}

void XcbGlobalScreen::OnDeviceEvent(const uint8_t* bytes, bool swapped) {
  // Key and button events share one layout.
  xcb_button_press_event_t event;
  std::memcpy(&event, bytes, sizeof event);
  const int16_t x = swapped ? Swap16(event.root_x) : event.root_x;
  const int16_t y = swapped ? Swap16(event.root_y) : event.root_y;
  auto& ledger = SynthesizedInputLedger::Process();
  using Kind = SynthesizedInputLedger::Kind;
  switch (event.response_type & 0x7f) {
    case XCB_BUTTON_PRESS: {
      if (ledger.TakeOwn(Kind::ButtonPress, event.detail)) break;  // a remote click of ours
      const XButtonAction action = ActionOfXButton(event.detail);
      if (action.kind == XButtonAction::Kind::kPress) DeliverMousePressed(x, y, action.value);
      if (action.kind == XButtonAction::Kind::kWheel) DeliverMouseWheelMoved(x, y, action.value);
      break;
    }
    case XCB_KEY_RELEASE:
      if (ledger.TakeOwn(Kind::KeyRelease, event.detail)) break;  // a remote key of ours
      DeliverKeyReleased(IsEscape(event.detail) ? NativeKey::Escape : NativeKey::Other);
      break;
    default:
      break;
  }
}

bool XcbGlobalScreen::IsEscape(uint8_t keycode) {
  xcb_connection_t* c = control_->get();
  // Every client hears of keyboard map changes; nothing else comes to this connection but
  // errors, which need no answer.
  while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
    XcbReply<xcb_generic_event_t> event(raw);
    if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
      xcb_refresh_keyboard_mapping(keySymbols_,
                                   reinterpret_cast<xcb_mapping_notify_event_t*>(raw));
    }
  }
  return xcb_key_symbols_get_keysym(keySymbols_, keycode, 0) == kEscapeKeysym;
}

}  // namespace qln
