#pragma once
// The six font faces of the windows, loaded once from the program's resources (Lato, stored
// under the names the windows ask for). When any of them cannot be loaded, all six become
// "Verdana" system faces, so the windows keep a consistent look.
#include <QFont>
#include <QString>

#include <functional>

namespace qln {

class FontFace {
 public:
  // Styles as callers combine them.
  static constexpr int kPlain = 0;
  static constexpr int kBold = 1;
  static constexpr int kItalic = 2;

  // A face from a loaded font file: its glyphs keep the file's weight and slant, and a bold or
  // italic style is added on top.
  static FontFace FromFile(const QString& family, QFont::Weight weight, bool italic);
  // A system face whose style is replaced by each derivation.
  static FontFace System(const QString& family, int style, int size);

  // The face at a style and a size in pixels (the windows are laid out in device pixels).
  QFont Derive(int style, int pixelSize) const;

  const QString& Family() const { return family_; }
  // The face's own style and size (a loaded face is 1 point, plain).
  int Style() const { return style_; }
  int Size() const { return size_; }

 private:
  QString family_;
  QFont::Weight weight_ = QFont::Normal;
  bool italic_ = false;
  bool fromFile_ = false;
  int style_ = kPlain;
  int size_ = 1;
};

class Fonts {
 public:
  // Loads one resource font and gives its family; throws when it cannot.
  using FaceLoader = std::function<QString(const QString& resourcePath)>;

  // The set, loaded on first use (call on the GUI thread: a QGuiApplication must exist).
  static const Fonts& GetInstance();

  explicit Fonts(const FaceLoader& load);

  const FontFace& GetDefault() const { return default_; }
  const FontFace& GetSemiBold() const { return semiBold_; }
  const FontFace& GetLight() const { return light_; }
  const FontFace& GetItalic() const { return italic_; }
  const FontFace& GetBold() const { return bold_; }
  const FontFace& GetBoldItalic() const { return boldItalic_; }

  // The program's loader: registers the resource with the application's font database.
  static QString LoadApplicationFont(const QString& resourcePath);

 private:
  FontFace default_, semiBold_, light_, italic_, bold_, boldItalic_;
};

}  // namespace qln
