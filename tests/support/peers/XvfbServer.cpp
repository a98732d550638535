/*
 * Runs a private X server and lets tests drive and inspect its screen. Two routes lead to the
 * display: command-line tools for windows, input and monitors, and a short xcb connection per call
 * for pixels, the background and close requests. Both need display_, which the constructor sets
 * once Xvfb has reported its number.
 */
#include "support/peers/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <xcb/xcb.h>

#include "support/fakes/WaitUntil.h"

namespace qln::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 20s;
constexpr int kRowsPerRequest = 16;  // keeps each PutImage far below the request size limit

// Reads the display number Xvfb writes, up to its line feed.
std::string ReadDisplayNumber(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (text.find('\n') == std::string::npos) {
    // The time left is worked out anew for each poll, so a number that arrives in pieces does not
    // stretch the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[32];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  const auto end = text.find('\n');
  // A timeout or end of file before the line feed gives an empty text, so a number cut short is
  // not taken for a display.
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

}  // namespace

bool XvfbServer::Available() { return !FindProgram("Xvfb").empty(); }

XvfbServer::XvfbServer() : XvfbServer(Options{}) {}

XvfbServer::XvfbServer(const Options& options) : width_(options.width), height_(options.height) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The read end stays out of the child. The write end has to be inherited, under the same number
  // that the command line names.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  Subprocess::Options run;
  // -displayfd makes Xvfb choose a free display number and write it to this descriptor. Without
  // -noreset the server would reset when its last client leaves, and a background set over a short
  // connection would be lost.
  run.argv = {FindProgram("Xvfb"), "-displayfd", std::to_string(fds[1]), "-noreset",
              "-nolisten", "tcp", "-screen", "0",
              std::to_string(width_) + "x" + std::to_string(height_) + "x24"};
  run.argv.insert(run.argv.end(), options.extraArgs.begin(), options.extraArgs.end());
  run.stdoutPath = dir_ / "xvfb.log";
  run.stderrPath = dir_ / "xvfb.err";
  run.workDir = dir_.path();
  // The two descriptors have no owning object, so a failed start must close them by hand.
  try {
    process_ = std::make_unique<Subprocess>(run);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // Our copy of the write end must go before the read: while it is open, the death of Xvfb would
  // not show as an end of file and the read would wait out the whole timeout.
  close(fds[1]);
  const std::string number = ReadDisplayNumber(fds[0]);
  close(fds[0]);
  if (number.empty()) {
    throw std::runtime_error("Xvfb did not start: " + ReadFile(dir_ / "xvfb.err"));
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() = default;

std::vector<std::string> XvfbServer::QtProgramEnvironment() const {
  return QtProgramEnvironment(display_, dir_.path());
}

std::vector<std::string> XvfbServer::QtProgramEnvironment(
    const std::string& display, const std::filesystem::path& privateDir) {
  // The bus address names a socket that nothing here creates, which keeps the program away from
  // the session bus of the user who runs the tests.
  return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (privateDir / "no-session-bus").string()};
}

RunResult XvfbServer::RunClient(std::vector<std::string> argv) {
  // The options go right after the program name, so argv must not be empty: {"xwininfo", "-id",
  // "5"} becomes {"xwininfo", "-display", ":7", "-id", "5"}.
  argv.insert(argv.begin() + 1, {"-display", display_});
  return Run(argv, 20s);
}

RunResult XvfbServer::RunWithDisplay(std::vector<std::string> argv) {
  // env sets DISPLAY for this one command and leaves the test's own environment as it is.
  argv.insert(argv.begin(), {"env", "DISPLAY=" + display_});
  return Run(argv, 20s);
}

std::optional<XvfbServer::Window> XvfbServer::FindWindow(const std::string& nameRegex) {
  // xdotool prints one window id per line; when several windows match, the first is taken.
  const auto found =
      RunWithDisplay({FindProgram("xdotool"), "search", "--onlyvisible", "--name", nameRegex});
  std::istringstream lines(found.out);
  std::string id;
  std::getline(lines, id);
  if (id.empty()) return std::nullopt;
  const auto info = RunClient({FindProgram("xwininfo"), "-id", id});
  Window window;
  window.id = id;
  const std::pair<const char*, int*> fields[] = {{"Absolute upper-left X:", &window.x},
                                                 {"Absolute upper-left Y:", &window.y},
                                                 {"Width:", &window.width},
                                                 {"Height:", &window.height}};
  // Each number is read right behind its label: stoi skips the blanks and stops at the first
  // character that is not a digit, so "Width: 640" gives 640.
  for (const auto& [label, value] : fields) {
    const size_t at = info.out.find(label);
    if (at == std::string::npos) return std::nullopt;  // gone meanwhile
    *value = std::stoi(info.out.substr(at + std::string(label).size()));
  }
  return window;
}

std::optional<XvfbServer::Window> XvfbServer::WaitForWindow(const std::string& nameRegex) {
  std::optional<Window> window;
  // The window is stored by the condition itself, so the last search is also the result: nullopt
  // when 30 seconds bring no match.
  WaitUntil([&] { return (window = FindWindow(nameRegex)).has_value(); }, 30s, 100ms);
  return window;
}

bool XvfbServer::Click(int x, int y, const std::string& holdKey) {
  // xdotool carries out chained commands in order. With holdKey "ctrl" one run does mousemove,
  // keydown ctrl, click 1, keyup ctrl, so the key is down during the click and released after it.
  std::vector<std::string> argv = {FindProgram("xdotool"), "mousemove", std::to_string(x),
                                   std::to_string(y)};
  if (!holdKey.empty()) argv.insert(argv.end(), {"keydown", holdKey});
  argv.insert(argv.end(), {"click", "1"});
  if (!holdKey.empty()) argv.insert(argv.end(), {"keyup", holdKey});
  return RunWithDisplay(argv).status == 0;
}

bool XvfbServer::PressKey(const std::string& keyName) {
  return RunWithDisplay({FindProgram("xdotool"), "key", keyName}).status == 0;
}

bool XvfbServer::SetTwoMonitors(bool rightFirst) {
  // On a 1920x1080 screen half is 960: LEFT is 960/254x1080/286+0+0 and RIGHT the same size at
  // +960+0. With an odd width the last column belongs to neither.
  const int half = width_ / 2;
  // Physical sizes in millimetres only need to be plausible.
  const std::string size = std::to_string(half) + "/254x" + std::to_string(height_) + "/286";
  // The monitor holding the output comes first in the server's list, and the program shares it.
  const auto first = RunClient({FindProgram("xrandr"), "--setmonitor", rightFirst ? "RIGHT" : "LEFT",
                                size + (rightFirst ? "+" + std::to_string(half) : "+0") + "+0",
                                "screen"});
  // The first monitor has taken the output "screen", so this one is made without an output.
  const auto second = RunClient({FindProgram("xrandr"), "--setmonitor", rightFirst ? "LEFT" : "RIGHT",
                                 size + (rightFirst ? "+0" : "+" + std::to_string(half)) + "+0",
                                 "none"});
  return first.status == 0 && second.status == 0;
}

namespace {

// A connection of the test's own to the display's first screen, closed with the object.
class Connection {
 public:
  explicit Connection(const std::string& display) {
    int screenNumber = 0;
    c_ = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // object still needs its disconnect.
    if (xcb_connection_has_error(c_)) {
      xcb_disconnect(c_);
      throw std::runtime_error("cannot connect to " + display);
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // The roots come as a list that can only be walked; screenNumber is the one the display string
    // names, 0 for ":7".
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    screen_ = it.data;
  }
  ~Connection() {
    // A round trip makes sure the server has drawn everything before we go.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    xcb_disconnect(c_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  const xcb_screen_t& screen() const { return *screen_; }

  // Draws width x height pixels at (x, y) of the drawable.
  void Put(xcb_drawable_t drawable, int x, int y, int width, int height,
           const std::vector<uint32_t>& pixels) {
    if (pixels.size() != static_cast<size_t>(width) * height) {
      throw std::invalid_argument("PutPixels: pixel count does not match the size");
    }
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, drawable, 0, nullptr);
    // A height of 40 goes out as bands of 16, 16 and 8 rows. Each pixel is sent as 4 bytes, so the
    // rows need no padding between them.
    for (int row = 0; row < height; row += kRowsPerRequest) {
      const int rows = std::min(kRowsPerRequest, height - row);
      const auto* data = reinterpret_cast<const uint8_t*>(pixels.data() +
                                                          static_cast<size_t>(row) * width);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(rows), static_cast<int16_t>(x),
                    static_cast<int16_t>(y + row), 0, screen_->root_depth,
                    static_cast<uint32_t>(rows) * width * 4, data);
    }
    xcb_free_gc(c_, gc);
  }

 private:
  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
};

}  // namespace

std::vector<uint32_t> XvfbServer::GetPixels(int x, int y, int width, int height) {
  Connection c(display_);
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(width) * height);
  // In bands, so that no reply exceeds the request size limit.
  for (int row = y; row < y + height; row += kRowsPerRequest) {
    // For y = 10 and height = 40 the bands start at rows 10, 26 and 42, and the last one has 50 -
    // 42 = 8 rows.
    const int rows = std::min(kRowsPerRequest, y + height - row);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c.get(),
        xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.screen().root,
                      static_cast<int16_t>(x), static_cast<int16_t>(row),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(rows), ~0u),
        nullptr);
    // The server refuses a rectangle that reaches outside the screen, which ends here as well.
    if (!reply) throw std::runtime_error("GetPixels: no image from " + display_);
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply));
    // The top byte of a 24-bit pixel carries no colour; it is cleared so that pixels can be
    // compared as whole numbers.
    for (int i = 0; i < width * rows; ++i) pixels.push_back(data[i] & 0x00ffffff);
    std::free(reply);
  }
  return pixels;
}

void XvfbServer::PutPixels(int x, int y, int width, int height,
                           const std::vector<uint32_t>& pixels) {
  // Windows lying over the area are not drawn on, because a default graphics context is clipped by
  // child windows.
  Connection c(display_);
  c.Put(c.screen().root, x, y, width, height, pixels);
}

// Sends the message a window manager sends when the user closes a window. True means that the
// server took the event, not that the program has closed or will.
bool XvfbServer::AskToClose(const Window& window) {
  Connection c(display_);
  const auto atom = [&](const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c.get(), xcb_intern_atom(c.get(), 0, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr);
    const xcb_atom_t found = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return found;
  };
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  // Base 0 accepts the id in decimal as well as in hex with 0x.
  message.window = static_cast<xcb_window_t>(std::stoul(window.id, nullptr, 0));
  message.type = atom("WM_PROTOCOLS");
  message.data.data32[0] = atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  if (message.type == XCB_NONE || message.data.data32[0] == XCB_NONE) return false;
  // With an empty event mask the server hands the event to the client that created the window,
  // whatever events it selected. The checked form reports an error here, for instance when the
  // window is gone.
  const xcb_void_cookie_t sent =
      xcb_send_event_checked(c.get(), 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                             reinterpret_cast<const char*>(&message));
  xcb_generic_error_t* error = xcb_request_check(c.get(), sent);
  const bool delivered = error == nullptr;
  std::free(error);
  return delivered;
}

void XvfbServer::SetBackground(const std::vector<uint32_t>& pixels) {
  Connection c(display_);
  const xcb_pixmap_t pixmap = xcb_generate_id(c.get());
  xcb_create_pixmap(c.get(), c.screen().root_depth, pixmap, c.screen().root,
                    static_cast<uint16_t>(width_), static_cast<uint16_t>(height_));
  // The pixels must cover the whole screen, width_ * height_ of them, or Put throws.
  c.Put(pixmap, 0, 0, width_, height_, pixels);
  xcb_change_window_attributes(c.get(), c.screen().root, XCB_CW_BACK_PIXMAP, &pixmap);
  // The root keeps the picture after our connection and its name for it are gone.
  xcb_free_pixmap(c.get(), pixmap);
  // A new background is not painted by itself. Clearing with width and height 0 reaches to the
  // window's far edges, so the whole root shows the picture.
  xcb_clear_area(c.get(), 0, c.screen().root, 0, 0, 0, 0);
}

}  // namespace qln::test
