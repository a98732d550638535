#include "ui/CustomButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <stdexcept>

#include "UIResources/UiResources.h"
#include "logger/QlnLogger.h"
#include "ui/Colors.h"
#include "ui/KitLabel.h"

namespace qln {
namespace {

// Extra width of a picture's cell (and the text's beside it) when the button has a text.
constexpr int kCellPadding = 6;

Logger log() {
  static const Logger logger = QlnLogger::GetLogger("CustomButton");
  return logger;
}

// A picture that keeps its colours when the button is disabled (the button shows a disabled
// picture of its own instead of a greyed one).
class Picture final : public QWidget {
 public:
  Picture(const QPixmap& pixmap, int extraWidth, QWidget* parent)
      : QWidget(parent), pixmap_(pixmap) {
    setFixedSize(pixmap.width() + extraWidth, pixmap.height());
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap((width() - pixmap_.width()) / 2, 0, pixmap_);
  }

 private:
  QPixmap pixmap_;
};

}  // namespace

CustomButton::CustomButton(int width, int height, QString resourceNameIcon, QString text,
                           QWidget* parent)
    : QPushButton(parent),
      resourceNameIcon_(std::move(resourceNameIcon)),
      backgroundColor_(Colors::colorBgButton),
      overColor_(Colors::colorOverButton),
      pressedColor_(Colors::colorPressedButton),
      textColor_(Qt::white),
      width_(width),
      height_(height + 1),
      text_(std::move(text)) {}

CustomButton::~CustomButton() = default;

// A face shows only where the button has that kind of colour configured; the colour drawn is
// the one given (an active or disabled colour replaces the configured one).
void CustomButton::showFace(std::optional<ColorIcon>& face,
                            const std::optional<QColor>& configured, const QColor& color) {
  if (configured) {
    face.emplace(width_, height_, color);
  } else {
    face.reset();
  }
  update();
}

void CustomButton::showNormalFace(const QColor& color) {
  showFace(normalFace_, backgroundColor_, color);
}

void CustomButton::showRolloverFace(const QColor& color) {
  showFace(rolloverFace_, overColor_, color);
}

void CustomButton::showPressedFace(const QColor& color) {
  showFace(pressedFace_, pressedColor_, color);
}

void CustomButton::Init() {
  try {
    if (backgroundColor_) showNormalFace(*backgroundColor_);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->setAlignment(Qt::AlignCenter);
    showPicture(resourceNameIcon_);
    if (!text_.isEmpty()) {
      textLbl_ = new QLabel(this);
      textLbl_->setAttribute(Qt::WA_TransparentForMouseEvents);
      SetLabelText(*textLbl_, text_);
      if (font_) textLbl_->setFont(*font_);
      SetLabelColor(*textLbl_, textColor_);
      // Beside a picture the text's cell is as much wider as the picture's; alone it keeps its
      // own width.
      if (gbc_) textLbl_->setFixedWidth(textLbl_->sizeHint().width() + *gbc_);
      layout_->addWidget(textLbl_, 0, Qt::AlignVCenter);
    }
    setFocusPolicy(Qt::NoFocus);
    if (pressedColor_) showPressedFace(*pressedColor_);
    if (overColor_) showRolloverFace(*overColor_);
    isInit_ = true;
  } catch (const std::exception& e) {
    log()->error(QlnLogger::GetStrStackTrace(e));
  }
}

void CustomButton::showPicture(const QString& name) {
  if (name.isEmpty()) return;
  gbc_ = 0;
  if (iconLbl_) {
    layout_->removeWidget(iconLbl_);
    iconLbl_->hide();
    iconLbl_->deleteLater();
    iconLbl_ = nullptr;
  }
  icon_ = QPixmap(UiResourcePath(name));
  if (icon_.isNull()) {
    throw std::runtime_error("Cannot load the picture /UIResources/" + name.toStdString());
  }
  if (!text_.isEmpty()) gbc_ = kCellPadding;
  iconLbl_ = new Picture(icon_, *gbc_, this);
  layout_->addWidget(iconLbl_, 0, Qt::AlignVCenter);
  iconLbl_->show();
}

void CustomButton::SetText(const QString& text) {
  text_ = text;
  if (isInit_ && textLbl_) {
    SetLabelText(*textLbl_, text_);
    textLbl_->update();
  }
}

void CustomButton::applyTextColor(const QColor& color) {
  if (!textLbl_) return;
  SetLabelColor(*textLbl_, color);
  textLbl_->update();
}

void CustomButton::RemoveActiveColor() {
  if (backgroundColor_) showNormalFace(*backgroundColor_);
  if (overColor_) showRolloverFace(*overColor_);
  if (pressedColor_) showPressedFace(*pressedColor_);
}

void CustomButton::SetActiveColor(const QColor& face, const QColor& overAndPressed) {
  showNormalFace(face);
  showRolloverFace(overAndPressed);
  showPressedFace(overAndPressed);
}

void CustomButton::setEnabled(bool enabled) {
  if (enabled == isEnabled()) return;
  if (enabled) {
    RemoveActiveColor();
    applyTextColor(textColor_);
  } else {
    showNormalFace(Colors::colorDisableBgButton);
    applyTextColor(Colors::colorDisableBgButtonText);
  }
  QPushButton::setEnabled(enabled);
}

void CustomButton::setEnableByIcon(bool enabled) {
  if (enabled == isEnabled()) return;
  try {
    if (enabled) {
      RemoveActiveColor();
      showPicture(resourceNameIcon_);
    } else {
      showPicture(resourceNameIconDisable_);
    }
  } catch (const std::exception& e) {
    log()->error(QlnLogger::GetStrStackTrace(e));
  }
  QPushButton::setEnabled(enabled);
}

void CustomButton::Clear() {
  backgroundColor_.reset();
  overColor_.reset();
  pressedColor_.reset();
  borderColor_.reset();
  normalFace_.reset();
  rolloverFace_.reset();
  pressedFace_.reset();
  for (QWidget* label : {iconLbl_, static_cast<QWidget*>(textLbl_)}) {
    if (!label) continue;
    label->hide();
    label->deleteLater();
  }
  iconLbl_ = nullptr;
  textLbl_ = nullptr;
  delete layout_;
  layout_ = nullptr;
  font_.reset();
  icon_ = QPixmap();
  gbc_.reset();
  text_.clear();
  onPress_ = nullptr;
  update();
}

void CustomButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const std::optional<ColorIcon>* face = &normalFace_;
  if (isEnabled() && isDown() && pressedFace_) {
    face = &pressedFace_;
  } else if (isEnabled() && underMouse() && rolloverFace_) {
    face = &rolloverFace_;
  }
  if (*face) {
    const ColorIcon& icon = **face;
    icon.PaintIcon(painter, (width() - icon.IconWidth()) / 2, (height() - icon.IconHeight()) / 2);
  }
  if (borderColor_) {
    painter.setPen(*borderColor_);
    painter.drawRect(0, 0, width() - 1, height() - 1);
  }
}

void CustomButton::mousePressEvent(QMouseEvent* event) {
  QPushButton::mousePressEvent(event);
  if (!isEnabled() || !onPress_) return;
  // The handler may clear this button: it runs on a copy.
  const PressHandler handler = onPress_;
  handler(event->modifiers());
}

}  // namespace qln
