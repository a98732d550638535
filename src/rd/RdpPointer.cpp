#include "rd/RdpPointer.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "UIResources/UiResources.h"

namespace qln {
namespace {

// What an empty window shows when the dot cannot be loaded: the window is built all the same.
constexpr uint32_t kPlainSquare = 0xffeeeeee;

// The window's corner for a remote coordinate. A coordinate at the bottom of the range (where
// the server's own are clamped) stays there instead of wrapping round to the far side.
int32_t CornerOf(int coordinate) {
  return static_cast<int32_t>(std::max<int64_t>(int64_t{coordinate} - RdpPointer::kCentreOffset,
                                                std::numeric_limits<int32_t>::min()));
}

uint64_t Pack(int32_t x, int32_t y) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
}
int32_t XOf(uint64_t packed) { return static_cast<int32_t>(packed >> 32); }
int32_t YOf(uint64_t packed) { return static_cast<int32_t>(static_cast<uint32_t>(packed)); }

}  // namespace

ArgbImage LoadArgbImage(const std::string& path) {
  QImage image(QString::fromStdString(path));
  if (image.isNull()) throw std::runtime_error("Cannot read the image " + path);
  image = image.convertToFormat(QImage::Format_ARGB32);
  ArgbImage argb{image.width(), image.height(), {}};
  argb.pixels.reserve(static_cast<size_t>(argb.width) * argb.height);
  for (int y = 0; y < argb.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    argb.pixels.insert(argb.pixels.end(), row, row + argb.width);
  }
  return argb;
}

RdpPointer::RdpPointer(std::shared_ptr<IPointerWindowFactory> windows, bool destroyOnHide,
                       const std::string& imagePath)
    : log_(QlnLogger::GetLogger("RdpPointer")),
      windows_(std::move(windows)),
      destroyOnHide_(destroyOnHide) {
  try {
    imagePointer_ = LoadArgbImage(imagePath.empty()
                                      ? UiResourcePath(QStringLiteral("rdp.png")).toStdString()
                                      : imagePath);
  } catch (const std::exception& e) {
    log_->error(QlnLogger::GetStrStackTrace(e));
    imagePointer_ = {width, height, std::vector<uint32_t>(width * height, kPlainSquare)};
  }
  try {
    BuildWindow();
  } catch (const std::exception& e) {
    // The next Show tries again.
    log_->error(QlnLogger::GetStrStackTrace(e));
  }
}

RdpPointer::~RdpPointer() { Clear(); }

void RdpPointer::SetPosition(int x, int y) {
  current_ = Pack(CornerOf(x), CornerOf(y));
  firstSetLocationReceive_ = true;
}

int32_t RdpPointer::CurrentX() const { return XOf(current_); }
int32_t RdpPointer::CurrentY() const { return YOf(current_); }

void RdpPointer::BuildWindow() {
  if (!mainDialog_) mainDialog_ = windows_->CreateWindow(imagePointer_);
}

void RdpPointer::Show() {
  BuildWindow();
  if (firstSetLocationReceive_) {
    const uint64_t position = current_;
    mainDialog_->SetLocation(XOf(position), YOf(position));
  }
  if (!mainDialog_->IsVisible()) mainDialog_->Show();
}

void RdpPointer::Hide() {
  if (!mainDialog_) return;
  if (mainDialog_->IsVisible()) mainDialog_->Hide();
  if (destroyOnHide_) Clear();
}

void RdpPointer::Clear() {
  auto window = std::move(mainDialog_);
  if (!window) return;
  try {
    if (window->IsVisible()) window->Hide();
  } catch (...) {
    // Destroying it takes it off the screen all the same.
  }
  window.reset();
}

}  // namespace qln
