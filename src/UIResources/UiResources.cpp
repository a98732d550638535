#include "UIResources/UiResources.h"

namespace qln {

QString UiResourcePath(const QString& fileName) {
  return QStringLiteral(":/UIResources/") + fileName;
}

}  // namespace qln
