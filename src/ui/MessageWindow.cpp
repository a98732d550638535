#include "ui/MessageWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "ui/Colors.h"
#include "ui/CustomButton.h"
#include "ui/Fonts.h"
#include "ui/GuiThread.h"
#include "ui/KitLabel.h"
#include "ui/Texts.h"

namespace qln {
namespace {

// The close button stands in the header's right end, partly beyond it (the header clips it).
constexpr int kCloseSize = 30;
constexpr int kCloseHeight = 32;
constexpr int kCloseFromRight = 27;
constexpr int kCloseY = -2;
constexpr int kConfirmWidth = 100;
constexpr int kConfirmHeight = 26;
constexpr int kConfirmFromBottom = 40;
constexpr int kMessageX = 10;
constexpr int kMessageBelowHeader = 6;
constexpr int kLabelPixels = 12;
constexpr int kButtonTextPixels = 12;
constexpr int kCloseFontPixels = 11;
// Between the message's bottom and the confirm button.
constexpr int kMessageAboveConfirm = 40;

QFont MessageFont() { return Fonts::GetInstance().GetDefault().Derive(FontFace::kPlain, kLabelPixels); }

// The box's height: as asked, unless the message needs more lines than the message area has;
// then the box grows by what is missing, so that no warning is ever cut off.
int FittingHeight(int width, int height, const QString& message) {
  QLabel probe;
  probe.setFont(MessageFont());
  SetLabelText(probe, WrapHtml(message));
  const int area = height - kConfirmFromBottom - kMessageAboveConfirm;
  const int needed = probe.heightForWidth(width - 2 * kMessageX);
  return needed > area ? height + (needed - area) : height;
}

}  // namespace

MessageWindow::MessageWindow(QSize screenSize, int width, int height, const QString& title,
                             const QString& message, bool exitOnClose, EndProcessFn endProcess)
    : BaseWindow(screenSize.width() / 2 - width / 2, screenSize.height() / 2 - height / 2, width,
                 height, KitDialog::kDoNothingOnClose, true, title),
      infoText_(message),
      exitOnClose_(exitOnClose),
      endProcess_(std::move(endProcess)) {
  height_ = FittingHeight(width, height, message);
  y_ = screenSize.height() / 2 - height_ / 2;
  init();
}

MessageWindow::~MessageWindow() = default;

void MessageWindow::init() {
  BaseWindow::init();

  closeButton_ = new CustomButton(kCloseSize, kCloseSize, QStringLiteral("icoClose.png"), {},
                                  header_);
  closeButton_->SetBackgroundColor(Colors::colorOverMainIcoButton);
  closeButton_->SetPressedColor(Colors::colorOverCloseButton);
  closeButton_->SetOverColor(Colors::colorOverCloseButton);
  closeButton_->SetBorderColor(Colors::colorOverMainIcoButton);
  closeButton_->SetFont(fonts_->GetDefault().Derive(FontFace::kPlain, kCloseFontPixels));
  closeButton_->Init();
  QObject::connect(closeButton_, &QPushButton::clicked, [this] { onClose(); });
  closeButton_->setGeometry(header_->width() - kCloseFromRight, kCloseY, kCloseSize,
                            kCloseHeight);
  closeButton_->setEnabled(true);

  // A press stores where in the box it was; a drag keeps that point under the pointer.
  childDialog_->SetDragHandlers(
      [this](QPoint inDialog) {
        posX_ = inDialog.x();
        posY_ = inDialog.y();
      },
      [this](QPoint onDesktop) { SetLocation(onDesktop.x() - posX_, onDesktop.y() - posY_); });

  rdButton_ = new CustomButton(kConfirmWidth, kConfirmHeight, {}, Text("btnConfirm"), bg_);
  rdButton_->SetFont(fonts_->GetBold().Derive(FontFace::kBold, kButtonTextPixels));
  rdButton_->Init();
  QObject::connect(rdButton_, &QPushButton::clicked, [this] { onClose(); });
  rdButton_->setGeometry(width_ / 2 - kConfirmWidth / 2, height_ - kConfirmFromBottom,
                         kConfirmWidth, kConfirmHeight);
  rdButton_->setEnabled(true);
  // Return confirms, as a click on the confirm button would.
  childDialog_->SetReturnHandler([this] { rdButton_->click(); });

  lblInfo_ = new QLabel(bg_);
  lblInfo_->setFont(MessageFont());
  const int top = kHeaderHeight + kMessageBelowHeader;
  lblInfo_->setGeometry(kMessageX, top, width_ - 2 * kMessageX,
                        rdButton_->y() - kMessageAboveConfirm);
  SetLabelColor(*lblInfo_, Colors::colorBlackText);
  SetLabelText(*lblInfo_, WrapHtml(infoText_));
  lblInfo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void MessageWindow::onClose() {
  if (exitOnClose_) {
    endProcess_(0);  // returns only in tests
  }
  SetVisible(false);
}

// ---- MessageBoxes ---------------------------------------------------------------------------

struct MessageBoxes::Box {
  const char* name;  // for the log
  int width;
  int height;
  const char* messageKey;
  bool endsProcess;
};

namespace {
constexpr int kBoxWidth = 300;
constexpr int kBoxHeight = 130;
constexpr int kTallBoxHeight = 150;
}  // namespace

MessageBoxes::MessageBoxes(std::shared_ptr<IScreens> screens, EndProcessFn endProcess)
    : log_(QlnLogger::GetLogger("MessageWindow")),
      screens_(std::move(screens)),
      endProcess_(std::move(endProcess)) {}

void MessageBoxes::ShowMissingParams() {
  Show({"missing parameters", kBoxWidth, kBoxHeight, "msgErrorNoParams", true});
}

void MessageBoxes::ShowDownloadExpired() {
  Show({"parameter download expired", kBoxWidth, kTallBoxHeight, "msgDownloadParamsInvalid",
        true});
}

void MessageBoxes::ShowNoFmsConn() {
  Show({"no server connection", kBoxWidth, kBoxHeight, "msgErrorNoFmsConn", false});
}

void MessageBoxes::ShowPublisherNotConnectInCorvel() {
  Show({"publisher not connected", kBoxWidth, kBoxHeight, "msgErrorPublisherNotConnectInCorvel",
        false});
}

void MessageBoxes::ShowSharingInProgress() {
  Show({"sharing already in progress", kBoxWidth, kBoxHeight, "msgErrorSharingInProgress",
        false});
}

void MessageBoxes::Show(const Box& box) {
  log_->warn("Warning box: {}", box.name);
  const bool shown = gui::RunOnGuiAndWait([this, &box] {
    const auto texts = Texts::GetInstance();
    MessageWindow window(DefaultScreenSize(), box.width, box.height,
                         QString::fromStdString(texts->GetText("msgErrorTitle")),
                         QString::fromStdString(texts->GetText(box.messageKey)), box.endsProcess,
                         endProcess_);
    window.SetVisible(true);
  });
  // Without a GUI nobody could close a start-up box: the process ends as its closing would.
  if (!shown && box.endsProcess) endProcess_(0);
}

QSize MessageBoxes::DefaultScreenSize() const {
  try {
    const ScreenInfo screen = screens_->GetDefaultScreen();
    return {screen.modeWidth, screen.modeHeight};
  } catch (const std::exception& e) {
    log_->warn("No default screen ({}); centring on the toolkit's primary screen", e.what());
  }
  const QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? primary->size() : QSize();
}

}  // namespace qln
