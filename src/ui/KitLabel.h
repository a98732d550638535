#pragma once
// Texts on the windows' labels.
#include <QColor>
#include <QString>

class QLabel;

namespace qln {

// "<html><body><p>" + text + "</p></body></html>": a catalogue text that a label shows on as
// many lines as its width needs.
QString WrapHtml(const QString& text);

// Shows text on a label: simple HTML, broken to the label's width, when it starts with
// "<html>" (letter case ignored), else plain text exactly as given, so that a name or any other
// outside text is never read as markup.
void SetLabelText(QLabel& label, const QString& text);

// Sets the label's text colour for every state of the label.
void SetLabelColor(QLabel& label, const QColor& color);

}  // namespace qln
