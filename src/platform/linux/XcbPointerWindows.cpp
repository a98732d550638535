#include "platform/linux/XcbPointerWindows.h"

#include <bit>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <xcb/shape.h>

namespace qln {
namespace {

// Pixels at least this opaque are part of the window; the rest is cut away. A core X window
// has no partial transparency: the pixels kept are shown as if laid over black, so a soft edge
// becomes a darker rim instead of a hard bright one.
constexpr uint32_t kOpaqueAlpha = 0x40;
// The window's name, for tools that list the display's windows.
constexpr std::string_view kWindowName = "Quillon pointer";

bool Opaque(uint32_t argb) { return (argb >> 24) >= kOpaqueAlpha; }

// 0x00RRGGBB of the pixel laid over black.
uint32_t OverBlack(uint32_t argb) {
  const uint32_t alpha = argb >> 24;
  uint32_t rgb = 0;
  for (const int shift : {16, 8, 0}) {
    const uint32_t channel = (argb >> shift) & 0xffu;
    rgb |= ((channel * alpha + 127) / 255) << shift;
  }
  return rgb;
}

}  // namespace

XcbPointerWindows::XcbPointerWindows(std::string displayName)
    : displayName_(std::move(displayName)) {}

std::shared_ptr<XcbPointerWindows::Display> XcbPointerWindows::Connect() {
  std::lock_guard lock(mutex_);
  if (display_ && !xcb_connection_has_error(display_->connection.get())) return display_;
  auto display = std::make_shared<Display>(displayName_);
  xcb_connection_t* c = display->connection.get();
  RequireRgb32Pixels(c, display->connection.screen());
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (shape && shape->present) {
    XcbReply<xcb_shape_query_version_reply_t> version(
        xcb_shape_query_version_reply(c, xcb_shape_query_version(c), nullptr));
    display->hasShape = version != nullptr;
    display->hasInputShape =
        version && (version->major_version > 1 ||
                    (version->major_version == 1 && version->minor_version >= 1));
  }
  display_ = display;
  return display;
}

std::unique_ptr<IPointerWindow> XcbPointerWindows::CreateWindow(const ArgbImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    throw std::invalid_argument("Pointer window without a valid picture");
  }
  return std::make_unique<XcbPointerWindow>(Connect(), image);
}

// ---------------------------------------------------------------------------------------------

XcbPointerWindow::XcbPointerWindow(std::shared_ptr<XcbPointerWindows::Display> display,
                                   const ArgbImage& image)
    : display_(std::move(display)), c_(display_->connection.get()) {
  const xcb_screen_t* screen = display_->connection.screen();
  window_ = xcb_generate_id(c_);
  const uint32_t values[] = {1};  // override-redirect
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0,
                    static_cast<uint16_t>(image.width), static_cast<uint16_t>(image.height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(kWindowName.size()), kWindowName.data());
  try {
    DrawBackground(image);
    CutShape(image);
    Sync();
  } catch (...) {
    xcb_destroy_window(c_, window_);
    xcb_flush(c_);
    throw;
  }
}

XcbPointerWindow::~XcbPointerWindow() {
  xcb_destroy_window(c_, window_);
  // A window that was on screen is gone from it when we return.
  if (visible_) {
    display_->connection.RoundTrip();
  } else {
    xcb_flush(c_);
  }
}

void XcbPointerWindow::DrawBackground(const ArgbImage& image) {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  const xcb_screen_t* screen = display_->connection.screen();
  const size_t bytes = image.pixels.size() * 4;
  if (bytes + sizeof(xcb_put_image_request_t) > xcb_get_maximum_request_length(c_) * 4u) {
    throw std::invalid_argument("Pointer picture too large for one request");
  }
  const bool swap = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) !=
                    (std::endian::native == std::endian::little);
  std::vector<uint32_t> pixels(image.pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t rgb = OverBlack(image.pixels[i]);
    pixels[i] = swap ? __builtin_bswap32(rgb) : rgb;
  }
  const xcb_pixmap_t pixmap = xcb_generate_id(c_);
  xcb_create_pixmap(c_, screen->root_depth, pixmap, window_, static_cast<uint16_t>(image.width),
                    static_cast<uint16_t>(image.height));
  const xcb_gcontext_t gc = xcb_generate_id(c_);
  xcb_create_gc(c_, gc, pixmap, 0, nullptr);
  xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(image.width),
                static_cast<uint16_t>(image.height), 0, 0, 0, screen->root_depth,
                static_cast<uint32_t>(bytes), reinterpret_cast<const uint8_t*>(pixels.data()));
  // The server paints the background itself on every exposure: no drawing of ours to wait for.
  xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_free_gc(c_, gc);
  xcb_free_pixmap(c_, pixmap);  // the window keeps its own reference
}

void XcbPointerWindow::CutShape(const ArgbImage& image) {
  if (!display_->hasShape) return;
  // One rectangle per run of opaque pixels in a row.
  std::vector<xcb_rectangle_t> runs;
  for (int y = 0; y < image.height; ++y) {
    const uint32_t* row = image.pixels.data() + static_cast<size_t>(y) * image.width;
    for (int x = 0; x < image.width;) {
      if (!Opaque(row[x])) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < image.width && Opaque(row[x])) ++x;
      runs.push_back({static_cast<int16_t>(start), static_cast<int16_t>(y),
                      static_cast<uint16_t>(x - start), 1});
    }
  }
  xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                       window_, 0, 0, static_cast<uint32_t>(runs.size()), runs.data());
  if (display_->hasInputShape) {
    // No input region at all: the window is invisible to presses and the wheel.
    xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         window_, 0, 0, 0, nullptr);
  }
}

void XcbPointerWindow::SetLocation(int x, int y) {
  // The 32-bit values are read as signed 16-bit positions.
  const uint32_t values[] = {static_cast<uint32_t>(static_cast<int32_t>(ToInt16(x))),
                             static_cast<uint32_t>(static_cast<int32_t>(ToInt16(y)))};
  xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  xcb_flush(c_);
}

void XcbPointerWindow::Show() {
  const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
  xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
  xcb_map_window(c_, window_);
  visible_ = true;
  Sync();
}

void XcbPointerWindow::Hide() {
  xcb_unmap_window(c_, window_);
  visible_ = false;
  Sync();
}

void XcbPointerWindow::Sync() {
  // Nobody reads this connection's events; the errors of requests sent without a check (a
  // window the server already dropped) would pile up.
  while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);
  if (!display_->connection.RoundTrip()) {
    throw std::runtime_error("Connection to the X display lost");
  }
}

}  // namespace qln
