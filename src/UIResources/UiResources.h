#pragma once
// Where the windows' resources are: the files of this folder and the six font faces, compiled
// into the program under ":/UIResources/".
#include <QString>

namespace qln {

// ":/UIResources/" + fileName ("logo.png", "segoe_bold.ttf", "Texts_fr_CA.properties").
QString UiResourcePath(const QString& fileName);

}  // namespace qln
