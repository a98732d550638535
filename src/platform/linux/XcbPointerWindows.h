#pragma once
// The pointer window on X11: an override-redirect window (no window manager frames, moves or
// focuses it) on a connection of our own, so that the capture thread can hide it before a grab
// without waiting for the GUI thread. Its picture is the window's background, which the server
// paints by itself; the SHAPE extension cuts the transparent pixels away and empties the input
// region, so that presses and the wheel reach the windows beneath.
#include <memory>
#include <mutex>
#include <string>

#include "platform/IPointerWindow.h"
#include "platform/linux/XcbConnection.h"

namespace qln {

class XcbPointerWindows final : public IPointerWindowFactory {
 public:
  // An empty name means $DISPLAY. Nothing connects before the first window.
  explicit XcbPointerWindows(std::string displayName = {});
  std::unique_ptr<IPointerWindow> CreateWindow(const ArgbImage& image) override;

  // What a connection to the display offers the windows built on it.
  struct Display {
    XcbConnection connection;
    bool hasShape = false;       // transparent pixels can be cut away
    bool hasInputShape = false;  // SHAPE 1.1: the window can let presses through
    explicit Display(const std::string& name) : connection(name) {}
  };

 private:
  std::shared_ptr<Display> Connect();

  std::string displayName_;
  std::mutex mutex_;
  std::shared_ptr<Display> display_;  // shared by every window built on it
};

class XcbPointerWindow final : public IPointerWindow {
 public:
  XcbPointerWindow(std::shared_ptr<XcbPointerWindows::Display> display, const ArgbImage& image);
  ~XcbPointerWindow() override;
  XcbPointerWindow(const XcbPointerWindow&) = delete;
  XcbPointerWindow& operator=(const XcbPointerWindow&) = delete;

  void SetLocation(int x, int y) override;
  void Show() override;
  void Hide() override;
  bool IsVisible() const override { return visible_; }
  xcb_window_t Id() const { return window_; }

 private:
  void DrawBackground(const ArgbImage& image);
  void CutShape(const ArgbImage& image);
  // Returns once the server has handled every request so far; throws when the connection broke.
  void Sync();

  std::shared_ptr<XcbPointerWindows::Display> display_;
  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
  bool visible_ = false;
};

}  // namespace qln
