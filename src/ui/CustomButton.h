#pragma once
// The painted push button of every window: its whole face is a flat colour (normal, under the
// pointer, pressed), with an optional picture and text side by side in one centred row. A
// press reaches its handler with the keyboard modifiers held (Shift+Stop ends the program).
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPushButton>

#include <functional>
#include <optional>

#include "ui/ColorShape.h"

class QHBoxLayout;
class QLabel;

namespace qln {

class CustomButton : public QPushButton {
 public:
  using PressHandler = std::function<void(Qt::KeyboardModifiers)>;

  // width x height: the face; the button stores height + 1, as its faces report it.
  CustomButton(int width, int height, QString resourceNameIcon = {}, QString text = {},
               QWidget* parent = nullptr);
  ~CustomButton() override;

  // Releases the faces, pictures, labels and settings; the button shows nothing afterwards.
  virtual void Clear();
  // Builds the button from its settings; a failing step is logged and the button keeps what
  // was built so far.
  virtual void Init();
  // Restores the configured faces.
  virtual void RemoveActiveColor();
  virtual void SetActiveColor(const QColor& color) { SetActiveColor(color, color); }
  // face as the normal face, overAndPressed under the pointer and pressed.
  virtual void SetActiveColor(const QColor& face, const QColor& overAndPressed);
  // These store only: they take effect at Init or at the next state change.
  virtual void SetBackgroundColor(std::optional<QColor> color) { backgroundColor_ = color; }
  virtual void SetBorderColor(std::optional<QColor> color) { borderColor_ = color; }
  virtual void SetDisableIcon(const QString& name) { resourceNameIconDisable_ = name; }
  virtual void SetFont(const QFont& font) { font_ = font; }
  virtual void SetOverColor(std::optional<QColor> color) { overColor_ = color; }
  virtual void SetPressedColor(std::optional<QColor> color) { pressedColor_ = color; }
  virtual void SetTextColor(const QColor& color) { textColor_ = color; }
  // Stores the text; after Init also shows it. A button without text at Init has no text
  // label, so one whose text changes later starts with " ".
  virtual void SetText(const QString& text);
  // Disabled: the disabled picture; enabled: the configured faces and the picture.
  virtual void setEnableByIcon(bool enabled);
  // Disabled: the disabled face and text colours; enabled: the configured ones.
  void setEnabled(bool enabled);

  // Called on every mouse press of an enabled button, with the modifiers of that press.
  void SetPressHandler(PressHandler handler) { onPress_ = std::move(handler); }

  // What the button shows (tests and the gallery).
  int FaceWidth() const { return width_; }
  int FaceHeight() const { return height_; }
  const std::optional<ColorIcon>& NormalFace() const { return normalFace_; }
  const std::optional<ColorIcon>& RolloverFace() const { return rolloverFace_; }
  const std::optional<ColorIcon>& PressedFace() const { return pressedFace_; }
  QWidget* PictureLabel() const { return iconLbl_; }
  QLabel* TextLabel() const { return textLbl_; }
  bool IsInit() const { return isInit_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void showFace(std::optional<ColorIcon>& face, const std::optional<QColor>& configured,
                const QColor& color);
  void showNormalFace(const QColor& color);
  void showRolloverFace(const QColor& color);
  void showPressedFace(const QColor& color);
  void showPicture(const QString& name);
  void applyTextColor(const QColor& color);

  QString resourceNameIcon_;
  QString resourceNameIconDisable_;
  std::optional<QColor> backgroundColor_;
  std::optional<QColor> overColor_;
  std::optional<QColor> pressedColor_;
  std::optional<QColor> borderColor_;
  QColor textColor_;
  int width_;
  int height_;
  std::optional<ColorIcon> normalFace_;
  std::optional<ColorIcon> rolloverFace_;
  std::optional<ColorIcon> pressedFace_;
  QPixmap icon_;
  QWidget* iconLbl_ = nullptr;
  QLabel* textLbl_ = nullptr;
  QHBoxLayout* layout_ = nullptr;
  std::optional<QFont> font_;
  QString text_;
  // Extra width of the picture's cell, and of the text's when both exist; none before a
  // picture was shown.
  std::optional<int> gbc_;
  bool isInit_ = false;
  PressHandler onPress_;
};

}  // namespace qln
