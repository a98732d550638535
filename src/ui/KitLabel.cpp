#include "ui/KitLabel.h"

#include <QLabel>

namespace qln {

QString WrapHtml(const QString& text) {
  return QStringLiteral("<html><body><p>") + text + QStringLiteral("</p></body></html>");
}

void SetLabelText(QLabel& label, const QString& text) {
  const bool html = text.startsWith(QStringLiteral("<html>"), Qt::CaseInsensitive);
  label.setTextFormat(html ? Qt::RichText : Qt::PlainText);
  label.setWordWrap(html);
  label.setText(text);
}

void SetLabelColor(QLabel& label, const QColor& color) {
  // A label otherwise takes its parent's text role (a button's is ButtonText).
  label.setForegroundRole(QPalette::WindowText);
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  label.setPalette(palette);
}

}  // namespace qln
