#include "ui/BaseWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include "ui/ColorShape.h"
#include "ui/Colors.h"
#include "ui/Fonts.h"
#include "ui/KitLabel.h"
#include "ui/Texts.h"

namespace qln {
namespace {

// Title label inside the header band.
constexpr int kTitleX = 6;
constexpr int kTitleY = 4;
constexpr int kTitleWidthLess = 15;
constexpr int kTitleHeight = 22;
constexpr int kTitlePixels = 14;

}  // namespace

// ---- KitDialog ------------------------------------------------------------------------------

KitDialog::KitDialog(int closeOperation, bool modal) : closeOperation_(closeOperation) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                 Qt::NoDropShadowWindowHint);
  setModal(modal);
}

void KitDialog::SetDragHandlers(std::function<void(QPoint)> onPress,
                                std::function<void(QPoint)> onDrag) {
  onPress_ = std::move(onPress);
  onDrag_ = std::move(onDrag);
}

// Escape closes none of our windows: each has its own buttons for that.
void KitDialog::reject() {}

void KitDialog::closeEvent(QCloseEvent* event) {
  if (onClosing_) {
    const auto handler = onClosing_;
    handler();
  }
  if (closeOperation_ == kDisposeOnClose) {
    event->accept();
  } else {
    event->ignore();
  }
}

void KitDialog::keyPressEvent(QKeyEvent* event) {
  const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (isReturn && onReturn_ && event->modifiers() == Qt::NoModifier) {
    const auto handler = onReturn_;
    handler();
    return;
  }
  QDialog::keyPressEvent(event);
}

void KitDialog::mousePressEvent(QMouseEvent* event) {
  dragging_ = true;
  if (onPress_) {
    const auto handler = onPress_;
    handler(event->position().toPoint());
  }
}

void KitDialog::mouseMoveEvent(QMouseEvent* event) {
  if (onDrag_ && dragging_ && event->buttons() != Qt::NoButton) {
    const auto handler = onDrag_;
    handler(event->globalPosition().toPoint());
  }
}

void KitDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::NoButton) dragging_ = false;
}

// A dialog hidden while held may never see the release.
void KitDialog::hideEvent(QHideEvent* event) {
  dragging_ = false;
  QDialog::hideEvent(event);
}

// ---- BaseWindow -----------------------------------------------------------------------------

BaseWindow::BaseWindow(int x, int y, int width, int height, int operationOnclose, bool isModal,
                       QString title)
    : width_(width),
      height_(height),
      x_(x),
      y_(y),
      operationOnclose_(operationOnclose),
      isModal_(isModal),
      title_(std::move(title)) {}

BaseWindow::~BaseWindow() { BaseWindow::Clear(); }

void BaseWindow::init() {
  childDialog_ = new KitDialog(operationOnclose_, isModal_);
  childDialog_->setWindowTitle(title_);
  childDialog_->setGeometry(x_, y_, width_, height_);
  childDialog_->setFixedSize(width_, height_);

  fonts_ = &Fonts::GetInstance();
  text_ = Texts::GetInstance();

  bg_ = new ColorBackgroundPattern(Colors::colorBgChild, width_, height_, childDialog_);
  bg_->setGeometry(0, 0, width_, height_);
  bg_->SetBorderColor(Colors::colorBg);

  headerColor_ = Colors::colorOverMainIcoButton;
  header_ = new ColorShape(headerColor_, width_, kHeaderHeight, bg_);
  header_->setGeometry(1, 1, width_ - 2, kHeaderHeight);

  lblWindowTitle_ = new QLabel(header_);
  SetLabelText(*lblWindowTitle_, title_);
  lblWindowTitle_->setFont(fonts_->GetSemiBold().Derive(FontFace::kPlain, kTitlePixels));
  lblWindowTitle_->setGeometry(kTitleX, kTitleY, width_ - kTitleWidthLess, kTitleHeight);
  SetLabelColor(*lblWindowTitle_, Colors::colorWhiteText);
}

QWidget* BaseWindow::Content() const { return bg_; }

QString BaseWindow::Text(const char* key) const {
  return QString::fromStdString(text_->GetText(key));
}

void BaseWindow::Clear() {
  if (childDialog_) {
    childDialog_->hide();
    // Later: Clear may run inside one of the dialog's own handlers.
    childDialog_->deleteLater();
  }
  childDialog_ = nullptr;
  bg_ = nullptr;
  header_ = nullptr;
  lblWindowTitle_ = nullptr;
  headerColor_.reset();
}

std::optional<QRect> BaseWindow::GetBounds() const {
  if (!childDialog_) return std::nullopt;
  return childDialog_->geometry();
}

bool BaseWindow::IsVisible() const { return childDialog_ && childDialog_->isVisible(); }

void BaseWindow::RemoveHeaderColor() {
  if (!header_) return;
  header_->SetColor(headerColor_);
  header_->update();
}

void BaseWindow::SetActiveHeaderColor(const QColor& color) {
  if (!header_) return;
  header_->SetColor(color);
  header_->update();
}

void BaseWindow::SetLocation(int x, int y) {
  if (childDialog_) childDialog_->move(x, y);
}

void BaseWindow::SetTitleWindow(const QString& title) {
  title_ = title;
  if (!childDialog_) return;
  childDialog_->setWindowTitle(title_);
  SetLabelText(*lblWindowTitle_, title_);
  lblWindowTitle_->update();
}

void BaseWindow::SetVisible(bool visible) {
  if (!childDialog_) return;
  if (!visible) {
    childDialog_->hide();
  } else if (isModal_) {
    childDialog_->exec();
  } else {
    childDialog_->show();
  }
}

// ---- ChildWindow ----------------------------------------------------------------------------

ChildWindow::ChildWindow(int x, int y, int width, int height, MainWindow* parent)
    : BaseWindow(x, y, width, height, KitDialog::kDoNothingOnClose, false), parent_(parent) {}

void ChildWindow::Clear() {
  BaseWindow::Clear();
  parent_ = nullptr;
}

}  // namespace qln
