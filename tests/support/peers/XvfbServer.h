#pragma once
// A private X server for tests: Xvfb picks a free display itself (-displayfd), runs from a
// temporary folder and ends with the object. Helpers split it into two RandR monitors and put
// exact pixels on the root window.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes/TestEnv.h"

namespace qln::test {

class XvfbServer {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    std::vector<std::string> extraArgs;  // e.g. {"-extension", "MIT-SHM"}
  };

  // Whether Xvfb (and xrandr) can be run here.
  static bool Available();

  XvfbServer();
  explicit XvfbServer(const Options& options);  // throws when the server does not come up
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", for xcb_connect or DISPLAY.
  const std::string& Display() const { return display_; }
  // The environment of a Qt program shown on this display: Qt's X11 platform, and a session
  // bus address that leads nowhere, since a private display has no desktop bus (without one Qt
  // may go looking for it and wait on what it finds).
  std::vector<std::string> QtProgramEnvironment() const;
  // The same for any display, the bus address inside the caller's private folder.
  static std::vector<std::string> QtProgramEnvironment(const std::string& display,
                                                       const std::filesystem::path& privateDir);
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Two monitors side by side, "LEFT" and "RIGHT", each half of the screen; the first in the
  // server's list (the one a sharing starts on) is LEFT, or RIGHT when asked.
  bool SetTwoMonitors(bool rightFirst = false);
  // Writes width x height pixels 0x00RRGGBB onto the root window at (x, y).
  void PutPixels(int x, int y, int width, int height, const std::vector<uint32_t>& pixels);
  // Makes the screen-sized picture the root window's background, as a desktop's wallpaper:
  // where a window goes away, the server paints the picture again (not black, as after
  // PutPixels).
  void SetBackground(const std::vector<uint32_t>& pixels);
  // Runs a program of the X utilities against this display ("-display" after the name).
  RunResult RunClient(std::vector<std::string> argv);
  // Runs a program with DISPLAY naming this display (xdotool, xclip and others that take no
  // "-display").
  RunResult RunWithDisplay(std::vector<std::string> argv);

  // A top-level window as the X server has it.
  struct Window {
    std::string id;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  // The first mapped window whose name matches the regular expression (xdotool's), once there
  // is one; none after 30 s.
  std::optional<Window> WaitForWindow(const std::string& nameRegex);
  // The same, now: none when there is no such window.
  std::optional<Window> FindWindow(const std::string& nameRegex);
  // A left click at a desktop position (with a key such as "shift" held, when named), and a key
  // press by its X name ("Return"), as a user makes them (XTEST): they reach whatever window is
  // there or has the focus.
  bool Click(int x, int y, const std::string& holdKey = {});
  bool PressKey(const std::string& keyName);
  // Asks the window to close as a window manager does on Alt+F4 or its close button: the
  // WM_DELETE_WINDOW message of the WM_PROTOCOLS protocol.
  bool AskToClose(const Window& window);
  // What the display shows in a rectangle, as 0x00RRGGBB pixels, top row first: the root
  // window with every window on it.
  std::vector<uint32_t> GetPixels(int x, int y, int width, int height);

 private:
  TempDir dir_;
  std::unique_ptr<Subprocess> process_;
  std::string display_;
  int width_;
  int height_;
};

}  // namespace qln::test
