#include "launch/QlnAppMac.h"

#include <QCoreApplication>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

#include "launch/ProgramServices.h"
#include "launch/QlnLibrary.h"
#include "settings/Encryption.h"
#include "settings/SecretMask.h"
#include "ui/GuiThread.h"

namespace qln {
namespace {

// The process's one entry; it lives as long as the application object, its parent.
QPointer<QlnAppMac> instance;

}  // namespace

void QlnAppMac::StartApp() {
  Encryption::GetEncryption();
  if (QlnApp::GetApp() || instance) return;
  // The application menu's name; the menu bar and visible windows are Qt's defaults there.
  QGuiApplication::setApplicationDisplayName(kApplicationName);
  instance = new QlnAppMac(ProgramServices().timers);
  instance->setParent(QCoreApplication::instance());
  instance->WaitForUri();
}

QlnAppMac::QlnAppMac(std::shared_ptr<ITimerService> timers)
    : timers_(std::move(timers)), log_(QlnLogger::GetLogger("QlnAppMac")) {
  QCoreApplication::instance()->installEventFilter(this);
}

QlnAppMac::~QlnAppMac() {
  if (waitTimer_) waitTimer_->Cancel();
}

bool QlnAppMac::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::FileOpen || watched != QCoreApplication::instance()) return false;
  try {
    // Fully encoded: escapes the link carries stay as they are, none is decoded on the way.
    openURI(static_cast<QFileOpenEvent*>(event)->url().toString(QUrl::FullyEncoded).toStdString());
  } catch (const std::exception& e) {
    QlnLibrary::logError(QlnLogger::GetStrStackTrace(e));
  }
  return true;
}

void QlnAppMac::WaitForUri() {
  if (stage_ != Stage::Registered) return;
  stage_ = Stage::Waiting;
  // The event came before the wait began: nothing is left to wait for.
  if (!uri_.empty()) {
    start();
    return;
  }
  // The timer's thread only posts; the wait's end runs on the GUI thread like the event.
  waitTimer_ = timers_->Schedule(kWaitUri, [self = QPointer<QlnAppMac>(this)] {
    gui::RunOnGui([self] {
      if (self) self->onWaitExpired();
    });
  });
}

void QlnAppMac::openURI(const std::string& link) {
  log_->debug("openURI {}", MaskLink(link));
  uri_ = link;
  if (stage_ == Stage::Waiting && !uri_.empty()) start();
}

void QlnAppMac::onWaitExpired() {
  if (stage_ == Stage::Waiting) start();
}

void QlnAppMac::start() {
  stage_ = Stage::Done;
  if (auto timer = std::exchange(waitTimer_, nullptr)) timer->Cancel();
  // The link may name a parameter download and the session's start may wait on the network:
  // neither may hold up the GUI thread, which the boxes and later the toolbar need.
  QlnLibrary::StartFromLink("QlnAppMac", uri_);
}

}  // namespace qln
