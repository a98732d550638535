#pragma once
// Plain colour fills of the window kit: the panels that windows are built on and the faces of
// the painted buttons.
#include <QColor>
#include <QMargins>
#include <QWidget>

#include <optional>

class QPainter;

namespace qln {

// A panel filled with one colour; children are placed on it at absolute positions.
class ColorShape : public QWidget {
 public:
  // w and h: the painted rectangle from the top-left corner (clipped to the widget).
  ColorShape(std::optional<QColor> color, int w, int h, QWidget* parent = nullptr);
  // Stores the colour; the caller repaints.
  virtual void SetColor(std::optional<QColor> color);

 protected:
  void paintEvent(QPaintEvent* event) override;

  std::optional<QColor> color_;  // none paints nothing
  int w_;
  int h_;
};

// A window's background: a fill, with an optional 1-pixel line border at its edges.
class ColorBackgroundPattern : public ColorShape {
 public:
  ColorBackgroundPattern(std::optional<QColor> color, int w, int h, QWidget* parent = nullptr);
  void SetBorderColor(std::optional<QColor> color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> border_;
};

// One face of a painted button: a solid rectangle iWidth wide and iHeight - 1 high (a button
// stores its height plus one, so the face is exactly the requested height).
class ColorIcon {
 public:
  ColorIcon(int width, int height, QColor color) : iWidth_(width), iHeight_(height), color_(color) {}
  int IconWidth() const { return iWidth_; }
  int IconHeight() const { return iHeight_; }
  const QColor& Color() const { return color_; }
  void PaintIcon(QPainter& painter, int x, int y) const;

 private:
  int iWidth_;
  int iHeight_;
  QColor color_;
  QColor border_ = Qt::black;
  QMargins insets_;  // all 0: the fill covers the outline
};

}  // namespace qln
