#pragma once
// The flat combo-box look of the pop-ups: a white field with a thin border and a plain arrow
// button pointing down; the list opens below the field.
#include <QProxyStyle>

class QComboBox;

namespace qln {

class ComboUI final : public QProxyStyle {
 public:
  // Gives the combo box this look (GUI thread).
  static void createUI(QComboBox* comboBox);

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                       SubControl subControl, const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;

 private:
  ComboUI();
};

}  // namespace qln
