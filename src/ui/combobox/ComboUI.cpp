#include "ui/combobox/ComboUI.h"

#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QStyleOptionComboBox>

namespace qln {
namespace {

const QColor kFieldBorder(122, 138, 153);
const QColor kButtonFace(238, 238, 238);
const QColor kButtonLight(255, 255, 255);
const QColor kButtonShadow(128, 128, 128);
const QColor kDisabledField(238, 238, 238);
const QColor kDisabledText(128, 128, 128);

// The plain arrow button: a raised square with a small solid triangle pointing down.
void PaintArrowButton(QPainter& painter, const QRect& r, bool enabled) {
  painter.fillRect(r, kButtonFace);
  painter.setPen(kButtonLight);
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  painter.setPen(kButtonShadow);
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
  const int size = std::max(2, std::min((r.height() - 4) / 3, (r.width() - 4) / 3));
  const int left = r.x() + (r.width() - (2 * size - 1)) / 2;
  const int top = r.y() + (r.height() - size) / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(enabled ? QColor(Qt::black) : kButtonShadow);
  const QPoint triangle[] = {{left, top}, {left + 2 * size - 1, top}, {left + size - 1, top + size}};
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.drawPolygon(triangle, 3);
}

}  // namespace

ComboUI::ComboUI() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ComboUI::createUI(QComboBox* comboBox) {
  // One look for every combo box; it lives as long as the application.
  static ComboUI* const look = [] {
    auto* style = new ComboUI();
    style->setParent(QCoreApplication::instance());
    return style;
  }();
  comboBox->setStyle(look);
  QPalette palette = comboBox->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::ButtonText, Qt::black);
  palette.setColor(QPalette::Disabled, QPalette::Text, kDisabledText);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, kDisabledText);
  palette.setColor(QPalette::Disabled, QPalette::Base, kDisabledField);
  comboBox->setPalette(palette);
}

void ComboUI::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                 QPainter* painter, const QWidget* widget) const {
  if (control != CC_ComboBox) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  const bool enabled = option->state & State_Enabled;
  const QRect r = option->rect;
  painter->save();
  painter->fillRect(r, option->palette.color(enabled ? QPalette::Active : QPalette::Disabled,
                                             QPalette::Base));
  PaintArrowButton(*painter, subControlRect(control, option, SC_ComboBoxArrow, widget), enabled);
  painter->setPen(kFieldBorder);
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(r.adjusted(0, 0, -1, -1));
  painter->restore();
}

QRect ComboUI::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                              SubControl subControl, const QWidget* widget) const {
  if (control != CC_ComboBox) {
    return QProxyStyle::subControlRect(control, option, subControl, widget);
  }
  const QRect r = option->rect;
  // The arrow button is square, inside the 1-pixel border.
  const int side = r.height() - 2;
  switch (subControl) {
    case SC_ComboBoxArrow:
      return QRect(r.right() - side, r.top() + 1, side, side);
    case SC_ComboBoxEditField:
      return QRect(r.left() + 3, r.top() + 1, r.width() - side - 5, r.height() - 2);
    case SC_ComboBoxFrame:
      return r;
    default:
      return QProxyStyle::subControlRect(control, option, subControl, widget);
  }
}

int ComboUI::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const {
  // The list opens below the field, not over it.
  if (hint == SH_ComboBox_Popup) return 0;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace qln
