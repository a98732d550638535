#include "platform/macos/MacPointerWindows.h"

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#import <QuartzCore/QuartzCore.h>
#include <dispatch/dispatch.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "platform/macos/MacScreenCoordinates.h"

namespace qln {
namespace {

std::string Text(NSString* text) {
  const char* utf8 = text.UTF8String;
  return utf8 ? utf8 : "";
}

// AppKit windows belong to the main thread, yet the capture thread shows and hides the pointer
// window around every grab and must not grab before the hide is done. So every operation runs
// on the main thread and the caller waits for it (dispatch_sync). That wait cannot deadlock:
// the main thread is the program's GUI thread, which never waits for another thread (see
// ui/GuiThread.h): it joins no capture, takes no lock of the pointer manager, and hands stop,
// pause and handover to workers. Blocks on the main queue run in every common run-loop mode,
// so a modal box or a menu being tracked does not hold them up either. On the main thread
// itself (an owner let go there) the work runs at once: a dispatch_sync to one's own queue
// never returns. An AppKit exception comes back as std::runtime_error.
void OnMainThread(const char* what, void (^work)(void)) {
  __block std::string failure;
  void (^guarded)(void) = ^{
    @try {
      work();
    } @catch (NSException* e) {
      failure = std::string("Pointer window: cannot ") + what + ": " + Text(e.reason ?: e.name);
    }
  };
  if (pthread_main_np()) {
    guarded();
  } else {
    dispatch_sync(dispatch_get_main_queue(), guarded);
  }
  if (!failure.empty()) throw std::runtime_error(failure);
}

// The picture as Quartz draws it: 32-bit words 0xAARRGGBB in the machine's byte order, alpha
// not premultiplied.
CGImageRef CreatePicture(const ArgbImage& image) {
  CFDataRef bytes = CFDataCreate(kCFAllocatorDefault,
                                 reinterpret_cast<const UInt8*>(image.pixels.data()),
                                 static_cast<CFIndex>(image.pixels.size() * sizeof(uint32_t)));
  if (!bytes) return nullptr;
  CGDataProviderRef provider = CGDataProviderCreateWithCFData(bytes);
  CFRelease(bytes);
  if (!provider) return nullptr;
  CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
  const auto layout = static_cast<CGBitmapInfo>(static_cast<uint32_t>(kCGImageAlphaFirst) |
                                                static_cast<uint32_t>(kCGBitmapByteOrder32Host));
  CGImageRef picture = space ? CGImageCreate(image.width, image.height, 8, 32,
                                             static_cast<size_t>(image.width) * sizeof(uint32_t),
                                             space, layout, provider, nullptr, false,
                                             kCGRenderingIntentDefault)
                             : nullptr;
  if (space) CGColorSpaceRelease(space);
  CGDataProviderRelease(provider);
  return picture;
}

// Main thread only.
NSPanel* BuildPanel(CGImageRef picture, int width, int height) {
  const NSRect frame = NSMakeRect(0, 0, width, height);
  NSPanel* panel =
      [[NSPanel alloc] initWithContentRect:frame
                                 styleMask:NSWindowStyleMaskBorderless |
                                           NSWindowStyleMaskNonactivatingPanel
                                   backing:NSBackingStoreBuffered
                                     defer:NO];
  panel.opaque = NO;
  panel.backgroundColor = NSColor.clearColor;
  panel.hasShadow = NO;
  panel.ignoresMouseEvents = YES;
  panel.becomesKeyOnlyIfNeeded = YES;
  panel.level = NSScreenSaverWindowLevel;
  panel.collectionBehavior =
      NSWindowCollectionBehaviorCanJoinAllSpaces | NSWindowCollectionBehaviorStationary |
      NSWindowCollectionBehaviorIgnoresCycle | NSWindowCollectionBehaviorFullScreenAuxiliary;
  // A panel hides whenever its program is not the active one, which Quillon rarely is.
  panel.hidesOnDeactivate = NO;
  panel.releasedWhenClosed = NO;
  // No fade: ordered out, it is gone at once, before the grab that follows.
  panel.animationBehavior = NSWindowAnimationBehaviorNone;
  // Besides being hidden around every grab, the dot stays out of what screen capture reads.
  panel.sharingType = NSWindowSharingNone;

  NSImage* image = [[NSImage alloc] initWithCGImage:picture size:NSMakeSize(width, height)];
  NSImageView* view = [NSImageView imageViewWithImage:image];
  view.imageScaling = NSImageScaleNone;
  view.frame = frame;
  panel.contentView = view;
  return panel;
}

class MacPointerWindow final : public IPointerWindow {
 public:
  explicit MacPointerWindow(NSPanel* panel) : panel_(panel) {}

  // The panel's last reference goes on the main thread, where AppKit wants it released.
  ~MacPointerWindow() override {
    try {
      OnMainThread("close", ^{
        [panel_ orderOut:nil];
        panel_ = nil;
      });
    } catch (...) {
      // Gone from the owner all the same.
    }
  }
  MacPointerWindow(const MacPointerWindow&) = delete;
  MacPointerWindow& operator=(const MacPointerWindow&) = delete;

  void SetLocation(int x, int y) override {
    OnMainThread("move", ^{
      const double mainDisplayHeight = CGDisplayBounds(CGMainDisplayID()).size.height;
      const mac::CocoaPoint origin =
          mac::CocoaWindowOrigin(x, y, panel_.frame.size.height, mainDisplayHeight);
      [panel_ setFrameOrigin:NSMakePoint(origin.x, origin.y)];
    });
  }

  // Drawn and committed before the return, not at the end of the main thread's run-loop turn.
  void Show() override {
    OnMainThread("show", ^{
      [panel_ orderFrontRegardless];
      [panel_ display];
      [CATransaction flush];
    });
    visible_ = true;
  }

  void Hide() override {
    OnMainThread("hide", ^{
      [panel_ orderOut:nil];
      [CATransaction flush];
    });
    visible_ = false;
  }

  bool IsVisible() const override { return visible_; }

 private:
  NSPanel* panel_;  // touched on the main thread only
  bool visible_ = false;
};

}  // namespace

std::unique_ptr<IPointerWindow> MacPointerWindows::CreateWindow(const ArgbImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    throw std::invalid_argument("Pointer window: the image's size and pixels disagree");
  }
  CGImageRef picture = CreatePicture(image);
  if (!picture) throw std::runtime_error("Pointer window: cannot make a picture of the image");
  const int width = image.width;
  const int height = image.height;
  __block NSPanel* panel = nil;
  try {
    OnMainThread("build", ^{
      panel = BuildPanel(picture, width, height);
    });
  } catch (...) {
    CGImageRelease(picture);
    throw;
  }
  CGImageRelease(picture);
  return std::make_unique<MacPointerWindow>(panel);
}

}  // namespace qln
