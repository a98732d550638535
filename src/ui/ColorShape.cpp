#include "ui/ColorShape.h"

#include <QPainter>

namespace qln {

ColorShape::ColorShape(std::optional<QColor> color, int w, int h, QWidget* parent)
    : QWidget(parent), color_(color), w_(w), h_(h) {}

void ColorShape::SetColor(std::optional<QColor> color) { color_ = color; }

void ColorShape::paintEvent(QPaintEvent*) {
  if (!color_) return;
  QPainter painter(this);
  painter.setPen(*color_);
  painter.drawRect(0, 0, w_, h_);
  painter.fillRect(0, 0, w_, h_, *color_);
}

ColorBackgroundPattern::ColorBackgroundPattern(std::optional<QColor> color, int w, int h,
                                               QWidget* parent)
    : ColorShape(color, w, h, parent) {}

void ColorBackgroundPattern::SetBorderColor(std::optional<QColor> color) {
  border_ = color;
  update();
}

void ColorBackgroundPattern::paintEvent(QPaintEvent* event) {
  ColorShape::paintEvent(event);
  if (!border_) return;
  QPainter painter(this);
  painter.setPen(*border_);
  painter.drawRect(0, 0, width() - 1, height() - 1);
}

void ColorIcon::PaintIcon(QPainter& painter, int x, int y) const {
  // The outline is drawn, then covered by the fill: with no insets only the fill shows.
  painter.setPen(border_);
  painter.drawRect(x, y, iWidth_ - 1, iHeight_ - 2);
  painter.fillRect(x + insets_.left(), y + insets_.top(),
                   iWidth_ - insets_.left() - insets_.right(),
                   iHeight_ - insets_.top() - insets_.bottom() - 1, color_);
}

}  // namespace qln
