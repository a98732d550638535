#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QStringList>

#include <stdexcept>

#include "UIResources/UiResources.h"
#include "logger/QlnLogger.h"

namespace qln {
namespace {

constexpr const char* kFallbackFamily = "Verdana";
constexpr int kFallbackSize = 10;

}  // namespace

FontFace FontFace::FromFile(const QString& family, QFont::Weight weight, bool italic) {
  FontFace face;
  face.family_ = family;
  face.weight_ = weight;
  face.italic_ = italic;
  face.fromFile_ = true;
  return face;
}

FontFace FontFace::System(const QString& family, int style, int size) {
  FontFace face;
  face.family_ = family;
  face.style_ = style;
  face.size_ = size;
  return face;
}

QFont FontFace::Derive(int style, int pixelSize) const {
  QFont font(family_);
  font.setPixelSize(pixelSize);
  const bool bold = (style & kBold) != 0;
  const bool italic = (style & kItalic) != 0;
  if (fromFile_) {
    font.setWeight(bold && weight_ < QFont::Bold ? QFont::Bold : weight_);
    font.setItalic(italic_ || italic);
  } else {
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(italic);
  }
  return font;
}

QString Fonts::LoadApplicationFont(const QString& resourcePath) {
  const int id = QFontDatabase::addApplicationFont(resourcePath);
  const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) {
    throw std::runtime_error("Cannot load the font " + resourcePath.toStdString());
  }
  return families.front();
}

const Fonts& Fonts::GetInstance() {
  static const Fonts fonts(&Fonts::LoadApplicationFont);
  return fonts;
}

Fonts::Fonts(const FaceLoader& load) {
  try {
    // In the order of the files: default, semi-bold, light, italic, bold, bold italic.
    default_ = FontFace::FromFile(load(UiResourcePath("segoe.ttf")), QFont::Normal, false);
    semiBold_ =
        FontFace::FromFile(load(UiResourcePath("segoe_semi_bold.ttf")), QFont::DemiBold, false);
    light_ = FontFace::FromFile(load(UiResourcePath("segoe_light.ttf")), QFont::Light, false);
    italic_ = FontFace::FromFile(load(UiResourcePath("segoe_italic.ttf")), QFont::Normal, true);
    bold_ = FontFace::FromFile(load(UiResourcePath("segoe_bold.ttf")), QFont::Bold, false);
    boldItalic_ =
        FontFace::FromFile(load(UiResourcePath("segoe_bold_italic.ttf")), QFont::Bold, true);
  } catch (const std::exception& e) {
    QlnLogger::GetLogger("Fonts")->error(QlnLogger::GetStrStackTrace(e));
    default_ = FontFace::System(kFallbackFamily, FontFace::kPlain, kFallbackSize);
    semiBold_ = FontFace::System(kFallbackFamily, FontFace::kBold, kFallbackSize);
    light_ = FontFace::System(kFallbackFamily, FontFace::kPlain, kFallbackSize);
    italic_ = FontFace::System(kFallbackFamily, FontFace::kItalic, kFallbackSize);
    bold_ = FontFace::System(kFallbackFamily, FontFace::kBold, kFallbackSize);
    // Italic only: the fall-back of the bold-italic face is not bold.
    boldItalic_ = FontFace::System(kFallbackFamily, FontFace::kItalic, kFallbackSize);
  }
}

}  // namespace qln
