#pragma once
// The pop-up windows of the program (settings, handover, warning boxes): an undecorated,
// always-on-top dialog with a white background, a 1-pixel border and a coloured header band
// that shows the title. A concrete window builds its content in init, on top of the base's,
// at absolute positions. GUI thread only (see ui/GuiThread.h).
#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace qln {

class ColorBackgroundPattern;
class ColorShape;
class Fonts;
class Texts;
class MainWindow;

// The dialog of a window. The Escape key does nothing; a close request from the window system
// reaches the closing handler and, unless the window is disposed on close (operation 2), is
// refused (operation 0 is "do nothing").
class KitDialog final : public QDialog {
 public:
  // What a close request does.
  static constexpr int kDoNothingOnClose = 0;
  static constexpr int kDisposeOnClose = 2;

  KitDialog(int closeOperation, bool modal);

  // A press on the dialog (outside buttons), with its position inside the dialog; a move with
  // a button held after such a press, with the pointer's desktop position. A press that a
  // button took starts no drag, even when the pointer slides off the button before release.
  void SetDragHandlers(std::function<void(QPoint)> onPress, std::function<void(QPoint)> onDrag);
  // Called when the window system asks the dialog to close.
  void SetClosingHandler(std::function<void()> onClosing) { onClosing_ = std::move(onClosing); }
  // What Return and Enter do (a box's confirm button).
  void SetReturnHandler(std::function<void()> onReturn) { onReturn_ = std::move(onReturn); }

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int closeOperation_;
  // The press being held reached the dialog itself. A button ignores the moves of its press
  // once the pointer has left it, and they reach the dialog as well: they must not drag.
  bool dragging_ = false;
  std::function<void(QPoint)> onPress_;
  std::function<void(QPoint)> onDrag_;
  std::function<void()> onClosing_;
  std::function<void()> onReturn_;
};

class BaseWindow {
 public:
  // The header band's height.
  static constexpr int kHeaderHeight = 30;

  // Stores the geometry and settings; the concrete window's constructor calls init.
  BaseWindow(int x, int y, int width, int height, int operationOnclose, bool isModal,
             QString title = {});
  virtual ~BaseWindow();
  BaseWindow(const BaseWindow&) = delete;
  BaseWindow& operator=(const BaseWindow&) = delete;

  // Tears the window down; afterwards it has no dialog and does nothing.
  virtual void Clear();
  // The dialog's desktop rectangle; none without a dialog.
  virtual std::optional<QRect> GetBounds() const;
  virtual bool IsVisible() const;
  virtual void RemoveHeaderColor();
  virtual void SetActiveHeaderColor(const QColor& color);
  virtual void SetLocation(int x, int y);
  virtual void SetTitleWindow(const QString& title);
  // Shows or hides the dialog; showing a modal one returns when it has been hidden.
  virtual void SetVisible(bool visible);

  // The parts, for the concrete windows and tests; null without a dialog.
  KitDialog* Dialog() const { return childDialog_; }
  QWidget* Content() const;
  ColorShape* Header() const { return header_; }
  QLabel* TitleLabel() const { return lblWindowTitle_; }

 protected:
  // Builds the dialog, background, header band and title; overrides call it first.
  virtual void init();
  // The catalogue's text for key in the current language.
  QString Text(const char* key) const;

  QPointer<KitDialog> childDialog_;
  int width_;
  int height_;
  int x_;
  int y_;
  // Where inside the dialog the last press was, for windows that can be dragged.
  int posX_ = 0;
  int posY_ = 0;
  const Fonts* fonts_ = nullptr;
  std::shared_ptr<const Texts> text_;
  ColorBackgroundPattern* bg_ = nullptr;
  ColorShape* header_ = nullptr;
  QLabel* lblWindowTitle_ = nullptr;
  std::optional<QColor> headerColor_;
  int operationOnclose_;
  bool isModal_;
  QString title_;
};

// A pop-up of the toolbar: not modal, closing does nothing, no title until it sets one.
class ChildWindow : public BaseWindow {
 public:
  ChildWindow(int x, int y, int width, int height, MainWindow* parent);
  void Clear() override;

 protected:
  MainWindow* parent_;
};

}  // namespace qln
