#include "platform/linux/XcbScreens.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <xcb/randr.h>
#include <xcb/shm.h>

#include "logger/QlnLogger.h"
#include "platform/GrabBuffers.h"
#include "platform/linux/XcbConnection.h"

namespace qln {
namespace {

// Two pictures are alive in steady state (the encoder's previous one and the new one); a third
// covers a picture still on its way out.
constexpr size_t kGrabBufferPool = 3;
constexpr uint32_t kAllPlanes = ~0u;

Logger Log() { return QlnLogger::GetLogger("XcbScreens"); }

std::string AtomName(xcb_connection_t* c, xcb_get_atom_name_cookie_t cookie) {
  XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

XcbScreens::XcbScreens(std::string displayName) : displayName_(std::move(displayName)) {}

XcbScreens::~XcbScreens() {
  if (connection_) xcb_disconnect(connection_);
}

xcb_connection_t* XcbScreens::Connection() {
  if (connection_ && xcb_connection_has_error(connection_)) {
    Log()->warn("Connection to the X display lost, reconnecting");
    xcb_disconnect(connection_);
    connection_ = nullptr;
  }
  if (connection_) return connection_;
  int screenNumber = 0;
  xcb_connection_t* c = OpenDisplay(displayName_, &screenNumber);
  try {
    root_ = ScreenOf(c, screenNumber)->root;
  } catch (...) {
    xcb_disconnect(c);
    throw;
  }
  hasMonitors_ = false;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr && randr->present) {
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    hasMonitors_ = version && (version->major_version > 1 ||
                               (version->major_version == 1 && version->minor_version >= 5));
  }
  connection_ = c;
  return c;
}

std::vector<ScreenInfo> XcbScreens::GetScreens() {
  std::lock_guard lock(mutex_);
  xcb_connection_t* c = Connection();
  std::vector<ScreenInfo> screens;
  std::vector<bool> primary;
  if (hasMonitors_) {
    XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        c, xcb_randr_get_monitors(c, root_, /*get_active=*/1), nullptr));
    if (reply) {
      std::vector<xcb_get_atom_name_cookie_t> names;
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        names.push_back(xcb_get_atom_name(c, m->name));
        ScreenInfo info;
        info.bounds = {m->x, m->y, m->width, m->height};
        info.modeWidth = m->width;
        info.modeHeight = m->height;
        screens.push_back(info);
        primary.push_back(m->primary != 0);
      }
      for (size_t i = 0; i < screens.size(); ++i) {
        screens[i].id = AtomName(c, names[i]);
        if (screens[i].id.empty()) screens[i].id = "monitor" + std::to_string(i);
      }
    }
  }
  if (screens.empty()) {
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, root_), nullptr));
    if (!geometry) throw std::runtime_error("Cannot read the X root window's size");
    screens.push_back({"root", {0, 0, geometry->width, geometry->height}, geometry->width,
                       geometry->height});
    primary.push_back(true);
  }
  // The primary monitor leads; the others keep the server's order.
  std::vector<ScreenInfo> ordered;
  for (size_t i = 0; i < screens.size(); ++i) {
    if (primary[i]) ordered.push_back(screens[i]);
  }
  for (size_t i = 0; i < screens.size(); ++i) {
    if (!primary[i]) ordered.push_back(screens[i]);
  }
  return ordered;
}

ScreenInfo XcbScreens::GetDefaultScreen() {
  auto screens = GetScreens();
  if (screens.empty()) throw std::runtime_error("No screen on the X display");
  return screens.front();
}

std::unique_ptr<IScreenGrabber> XcbScreens::CreateGrabber() {
  return std::make_unique<XcbScreenGrabber>(displayName_);
}

ScreenPoint XcbScreens::GetPointerPosition() {
  std::lock_guard lock(mutex_);
  xcb_connection_t* c = Connection();
  XcbReply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, root_), nullptr));
  // same_screen is false while the pointer is on another X screen of the display: its root
  // coordinates then say nothing about ours.
  if (!reply || !reply->same_screen) throw std::runtime_error("Cannot read the pointer position");
  return {reply->root_x, reply->root_y};
}

// ---------------------------------------------------------------------------------------------

XcbScreenGrabber::XcbScreenGrabber(const std::string& displayName) {
  int screenNumber = 0;
  connection_ = OpenDisplay(displayName, &screenNumber);
  try {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const xcb_screen_t* screen = ScreenOf(connection_, screenNumber);
    root_ = screen->root;
    RequireRgb32Pixels(connection_, screen);
    const bool serverLsb = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    swapBytes_ = serverLsb != (std::endian::native == std::endian::little);
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
    useShm_ = shm && shm->present;
  } catch (...) {
    xcb_disconnect(connection_);
    throw;
  }
}

XcbScreenGrabber::~XcbScreenGrabber() {
  DetachSegment();
  xcb_disconnect(connection_);
}

PicturePtr XcbScreenGrabber::Grab(const ScreenRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) {
    throw std::invalid_argument("Empty grab rectangle");
  }
  if (xcb_connection_has_error(connection_)) {
    throw std::runtime_error("Connection to the X display lost");
  }
  XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
  if (!geometry) throw std::runtime_error("Cannot read the X root window's size");

  // GetImage fails for a rectangle that leaves the root window: grab the part inside it.
  const ScreenRect part = Intersect(rect, {0, 0, geometry->width, geometry->height});
  if (part == rect && !swapBytes_) return Refresh(rect, GrabPart(part));
  return CopyWhole(rect, part);
}

PicturePtr XcbScreenGrabber::Refresh(const ScreenRect& rect, const uint8_t* source) {
  const size_t rowBytes = static_cast<size_t>(rect.width) * 4;
  const size_t rows = static_cast<size_t>(rect.height);
  if (last_ && rect != lastRect_) Forget();
  const uint64_t generation = generation_ + 1;
  if (last_) {
    const auto* previous = reinterpret_cast<const uint8_t*>(last_->data());
    bool changed = false;
    for (size_t r = 0; r < rows; ++r) {
      if (std::memcmp(source + r * rowBytes, previous + r * rowBytes, rowBytes) != 0) {
        rowChanged_[r] = generation;
        changed = true;
      }
    }
    if (!changed) return last_;
  } else {
    rowChanged_.assign(rows, generation);
  }

  Buffer& buffer = FreeBuffer(static_cast<size_t>(rect.width) * rows);
  auto* target = reinterpret_cast<uint8_t*>(buffer.pixels->data());
  // Runs of rows that the buffer lacks, one copy each.
  for (size_t r = 0; r < rows;) {
    if (buffer.generation != 0 && rowChanged_[r] <= buffer.generation) {
      ++r;
      continue;
    }
    size_t end = r + 1;
    while (end < rows && (buffer.generation == 0 || rowChanged_[end] > buffer.generation)) ++end;
    std::memcpy(target + r * rowBytes, source + r * rowBytes, (end - r) * rowBytes);
    r = end;
  }
  generation_ = generation;
  buffer.generation = generation;
  last_ = buffer.pixels;
  lastRect_ = rect;
  return last_;
}

PicturePtr XcbScreenGrabber::CopyWhole(const ScreenRect& rect, const ScreenRect& part) {
  Forget();
  auto picture = FreeBuffer(static_cast<size_t>(rect.width) * rect.height).pixels;
  if (part != rect) std::fill(picture->begin(), picture->end(), 0u);
  if (part.width == 0) return picture;

  const uint8_t* source = GrabPart(part);
  const size_t rowBytes = static_cast<size_t>(part.width) * 4;
  uint32_t* target = picture->data() + static_cast<size_t>(part.y - rect.y) * rect.width +
                     (part.x - rect.x);
  for (int row = 0; row < part.height; ++row) {
    std::memcpy(target + static_cast<size_t>(row) * rect.width, source + row * rowBytes,
                rowBytes);
  }
  if (swapBytes_) {
    for (uint32_t& pixel : *picture) pixel = __builtin_bswap32(pixel);
  }
  return picture;
}

void XcbScreenGrabber::Forget() {
  last_.reset();
  for (Buffer& buffer : pool_) buffer.generation = 0;
}

const uint8_t* XcbScreenGrabber::GrabPart(const ScreenRect& part) {
  const size_t bytes = static_cast<size_t>(part.width) * part.height * 4;
  if (useShm_) {
    try {
      AttachSegment(bytes);
    } catch (const std::exception& e) {
      Log()->warn("Grabbing without MIT-SHM: {}", e.what());
      DetachSegment();
      useShm_ = false;
    }
  }
  return useShm_ ? GrabShm(part) : GrabPlain(part);
}

const uint8_t* XcbScreenGrabber::GrabShm(const ScreenRect& part) {
  xcb_generic_error_t* error = nullptr;
  XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      connection_,
      xcb_shm_get_image(connection_, root_, static_cast<int16_t>(part.x),
                        static_cast<int16_t>(part.y), static_cast<uint16_t>(part.width),
                        static_cast<uint16_t>(part.height), kAllPlanes,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg_, 0),
      &error));
  if (!reply) {
    const int code = error ? error->error_code : -1;
    std::free(error);
    throw std::runtime_error("MIT-SHM GetImage failed, X error " + std::to_string(code));
  }
  if (reply->size < static_cast<size_t>(part.width) * part.height * 4) {
    throw std::runtime_error("MIT-SHM GetImage returned a short picture");
  }
  return shmAddr_;
}

const uint8_t* XcbScreenGrabber::GrabPlain(const ScreenRect& part) {
  xcb_generic_error_t* error = nullptr;
  xcb_get_image_reply_t* raw = xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                    static_cast<int16_t>(part.x), static_cast<int16_t>(part.y),
                    static_cast<uint16_t>(part.width), static_cast<uint16_t>(part.height),
                    kAllPlanes),
      &error);
  if (!raw) {
    const int code = error ? error->error_code : -1;
    std::free(error);
    throw std::runtime_error("GetImage failed, X error " + std::to_string(code));
  }
  plainReply_.reset(raw, FreeDeleter());
  if (static_cast<size_t>(xcb_get_image_data_length(raw)) <
      static_cast<size_t>(part.width) * part.height * 4) {
    throw std::runtime_error("GetImage returned a short picture");
  }
  return xcb_get_image_data(raw);
}

void XcbScreenGrabber::AttachSegment(size_t bytes) {
  if (shmAddr_ && shmSize_ >= bytes) return;
  DetachSegment();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) throw std::system_error(errno, std::generic_category(), "shmget");
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    const int err = errno;
    shmctl(id, IPC_RMID, nullptr);
    throw std::system_error(err, std::generic_category(), "shmat");
  }
  const uint32_t seg = xcb_generate_id(connection_);
  xcb_generic_error_t* error =
      xcb_request_check(connection_, xcb_shm_attach_checked(connection_, seg, id, 0));
  // Marked for removal now that both sides are attached: the segment disappears with us.
  shmctl(id, IPC_RMID, nullptr);
  if (error) {
    std::free(error);
    shmdt(addr);
    throw std::runtime_error("the X server refused the shared-memory segment");
  }
  shmSeg_ = seg;
  shmId_ = id;
  shmAddr_ = static_cast<uint8_t*>(addr);
  shmSize_ = bytes;
}

void XcbScreenGrabber::DetachSegment() {
  if (!shmAddr_) return;
  xcb_shm_detach(connection_, shmSeg_);
  xcb_flush(connection_);
  shmdt(shmAddr_);
  shmAddr_ = nullptr;
  shmSize_ = 0;
  shmId_ = -1;
}

XcbScreenGrabber::Buffer& XcbScreenGrabber::FreeBuffer(size_t pixels) {
  for (Buffer& buffer : pool_) {
    // Only the pool holds it: nobody reads it any more.
    if (buffer.pixels.use_count() == 1) {
      if (buffer.pixels->size() != pixels) {
        buffer.pixels->resize(pixels);
        buffer.generation = 0;
      }
      return buffer;
    }
  }
  Buffer fresh{std::make_shared<Pixels>(pixels), 0};
  if (pool_.size() < kGrabBufferPool) return pool_.emplace_back(std::move(fresh));
  overflow_ = std::move(fresh);
  return overflow_;
}

}  // namespace qln
