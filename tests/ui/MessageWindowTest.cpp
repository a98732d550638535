// The warning boxes on the offscreen platform: each box is found on screen from a timer of the
// GUI thread, looked at and closed the way a user would, also when shown from another thread.
#include "ui/MessageWindow.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fakes/CapturedLog.h"
#include "support/fakes/FakeScreens.h"
#include "support/fakes/QtApp.h"
#include "ui/CustomButton.h"
#include "ui/Texts.h"

namespace qln {
namespace {

using namespace std::chrono_literals;

// How a test closes a box.
enum class Via { Confirm, Close, Return };

// What a box showed, as the test found it on screen.
struct SeenBox {
  // Stays false until Poll() meets a visible modal box; until then the other fields hold only
  // their defaults.
  bool found = false;
  bool onGuiThread = false;
  // Desktop coordinates, as the box is a top-level window; the message and confirm rectangles are
  // relative to their parent widget.
  QRect bounds;
  QString title;
  QString message;
  QRect messageBounds;
  QRect confirmBounds;
  QString confirmText;
};

// Tells the message from the other labels by its text, which is wrapped in an html document, while
// the title is plain. Gives null when no label starts that way.
QLabel* MessageLabel(QWidget& box) {
  for (QLabel* label : box.findChildren<QLabel*>()) {
    if (label->text().startsWith("<html>")) return label;
  }
  return nullptr;
}

// The width is what tells the buttons apart: Poll() asks for 100 to get the confirm button and 30
// to get the close button.
CustomButton* ButtonOfWidth(QWidget& box, int width) {
  for (CustomButton* button : box.findChildren<CustomButton*>()) {
    if (button->width() == width) return button;
  }
  return nullptr;
}

// Polls the GUI thread for the modal box; once it is up, records it, runs `act` on it and
// closes it. Lives until the test ends.
class BoxCloser {
 public:
  // Must be constructed before the box is shown: showing blocks the GUI thread's caller until the
  // box is closed, and it is this timer, fired while the box is up, that closes it. An empty `act`
  // is skipped.
  BoxCloser(Via via, std::function<void(QWidget&)> act = {}) : via_(via), act_(std::move(act)) {
    timer_.setInterval(10);
    // The connection ends with timer_, which is a member, so the lambda cannot be called after
    // this object is gone.
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  const SeenBox& seen() const { return seen_; }

 private:
  void Poll() {
    QWidget* box = QApplication::activeModalWidget();
    // Too early a tick just returns, and the running timer tries again 10 ms later.
    if (!box || !box->isVisible()) return;
    // Stopped first, so that one closer handles one box: events run while the box is acted on or
    // closed cannot start a second round.
    timer_.stop();
    seen_.found = true;
    seen_.onGuiThread = box->thread() == QThread::currentThread();
    seen_.bounds = box->geometry();
    for (QLabel* label : box->findChildren<QLabel*>()) {
      // The title is recognised by its place alone: at (6, 4), 285 wide and 22 high. A label
      // placed elsewhere leaves the title empty, which the comparison in the test then reports.
      if (label->geometry() == QRect(6, 4, 300 - 15, 22)) seen_.title = label->text();
    }
    if (QLabel* message = MessageLabel(*box)) {
      seen_.message = message->text();
      seen_.messageBounds = message->geometry();
    }
    CustomButton* confirm = ButtonOfWidth(*box, 100);
    CustomButton* close = ButtonOfWidth(*box, 30);
    if (confirm) {
      seen_.confirmBounds = confirm->geometry();
      seen_.confirmText = confirm->TextLabel() ? confirm->TextLabel()->text() : QString();
    }
    // Runs after the recording, so what `act` changes, such as the position after a drag, does not
    // show in seen().
    if (act_) act_(*box);
    switch (via_) {
      case Via::Confirm:
        if (confirm) confirm->click();
        break;
      case Via::Close:
        if (close) close->click();
        break;
      case Via::Return: {
        // Sent to the box itself and not to a button, so it is the box that has to react to
        // Return.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &key);
        break;
      }
    }
  }

  Via via_;
  std::function<void(QWidget&)> act_;
  QTimer timer_;
  SeenBox seen_;
};

class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QtApp();
    // The shared Texts keeps the first language it was given, so anything left by an earlier test
    // has to go before English can be set.
    Texts::ResetForTests();
    Texts::initInstance("en");
  }
  void TearDown() override { Texts::ResetForTests(); }

  std::shared_ptr<test::FakeScreens> screens_ = std::make_shared<test::FakeScreens>(
      std::vector<ScreenInfo>{test::FakeScreens::Screen("0", 0, 0, 1920, 1080)});
  // Statuses passed to the end-of-process callback, collected here so that the test program itself
  // goes on.
  std::vector<int> ends_;
  // Declared last because it is built from screens_ and its callback writes to ends_.
  MessageBoxes boxes_{screens_, [this](int status) { ends_.push_back(status); }};
};

// The expected geometry follows from the height alone. For the 150 high box, y is 540 - 75 = 465,
// the message is 150 - 80 = 70 high and the confirm button starts at y = 150 - 40 = 110.
TEST_F(MessageWindowTest, EachBoxShowsItsTextsCentredAndClosesOnEitherButton) {
  struct Case {
    const char* name;
    std::function<void(IMessageWindow&)> show;
    int height;
    const char* messageKey;
    // True when closing the box must report status 0 once; for the other boxes ends_ must stay
    // empty.
    bool endsProcess;
    Via via;
  };
  // The error codes are a second way to the same boxes: -2 and -99 lead to the sharing text, -5 to
  // the missing connection and -1 to the publisher.
  const Case cases[] = {
      {"missing parameters", [](IMessageWindow& b) { b.ShowMissingParams(); }, 130,
       "msgErrorNoParams", true, Via::Close},
      {"download expired", [](IMessageWindow& b) { b.ShowDownloadExpired(); }, 150,
       "msgDownloadParamsInvalid", true, Via::Confirm},
      {"no server connection", [](IMessageWindow& b) { b.ShowNoFmsConn(); }, 130,
       "msgErrorNoFmsConn", false, Via::Close},
      {"publisher not connected", [](IMessageWindow& b) { b.ShowPublisherNotConnectInCorvel(); },
       130, "msgErrorPublisherNotConnectInCorvel", false, Via::Confirm},
      {"sharing in progress", [](IMessageWindow& b) { b.ShowSharingInProgress(); }, 130,
       "msgErrorSharingInProgress", false, Via::Return},
      {"code -2", [](IMessageWindow& b) { b.ShowByErrorCode(-2); }, 130,
       "msgErrorSharingInProgress", false, Via::Confirm},
      {"code -99", [](IMessageWindow& b) { b.ShowByErrorCode(-99); }, 130,
       "msgErrorSharingInProgress", false, Via::Confirm},
      {"code -5", [](IMessageWindow& b) { b.ShowByErrorCode(-5); }, 130, "msgErrorNoFmsConn",
       false, Via::Confirm},
      {"code -1", [](IMessageWindow& b) { b.ShowByErrorCode(-1); }, 130,
       "msgErrorPublisherNotConnectInCorvel", false, Via::Confirm},
  };
  const auto texts = Texts::GetInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector belongs to the fixture, so a status from the previous case would otherwise count
    // for this one.
    ends_.clear();
    BoxCloser closer(c.via);
    c.show(boxes_);  // returns once the box is closed
    const SeenBox& seen = closer.seen();
    ASSERT_TRUE(seen.found);
    // Centred on the 1920 x 1080 default screen: a 300 x 130 box at (810, 475).
    EXPECT_EQ(seen.bounds, QRect(810, 540 - c.height / 2, 300, c.height));
    EXPECT_EQ(seen.title, "Warning");
    EXPECT_EQ(seen.message.toStdString(),
              "<html><body><p>" + texts->GetText(c.messageKey) + "</p></body></html>");
    EXPECT_EQ(seen.messageBounds, QRect(10, 36, 280, c.height - 80));
    EXPECT_EQ(seen.confirmBounds, QRect(100, c.height - 40, 100, 26));
    // The English catalogue itself holds this word under btnConfirm.
    EXPECT_EQ(seen.confirmText, "Confirmar");
    EXPECT_EQ(ends_, c.endsProcess ? std::vector<int>{0} : std::vector<int>{});
  }
}

TEST_F(MessageWindowTest, OtherCodesShowNothing) {
  test::CapturedLog log;
  // No closer is running here, so a box that did open would have nothing to close it.
  for (const int code : {-3, 0, 5}) boxes_.ShowByErrorCode(code);
  EXPECT_TRUE(log.LinesWith("MessageWindow ").empty());
  EXPECT_FALSE(QApplication::activeModalWidget());
}

TEST_F(MessageWindowTest, ABoxAskedForOnAnotherThreadRunsOnTheGuiThreadWhileTheCallerWaits) {
  test::CapturedLog log;
  BoxCloser closer(Via::Confirm);
  std::atomic<bool> returned{false};
  std::thread closing([&] {
    boxes_.ShowByErrorCode(-2);
    returned = true;
  });
  // The closer's timer fires on this thread, so events must be processed while the other thread
  // waits inside ShowByErrorCode(). Joining first would leave both threads waiting for each other.
  test::ProcessEventsUntil([&] { return returned.load(); });
  closing.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(closer.seen().found);
  EXPECT_TRUE(closer.seen().onGuiThread);
  EXPECT_EQ(log.LinesWith("MessageWindow "),
            std::vector<std::string>{"MessageWindow WARN Warning box: sharing already in progress"});
}

TEST_F(MessageWindowTest, AMessageLongerThanTheBoxMakesTheBoxTaller) {
  // SetUp() has already chosen English, and a second initInstance() alone would not change it.
  Texts::ResetForTests();
  Texts::initInstance("de");
  BoxCloser closer(Via::Confirm);
  boxes_.ShowMissingParams();
  const SeenBox& seen = closer.seen();
  ASSERT_TRUE(seen.found);
  EXPECT_GT(seen.bounds.height(), 130);
  EXPECT_EQ(seen.bounds.y(), 540 - seen.bounds.height() / 2);
  QLabel probe;
  // Room for at least four lines of the default label font, less 8 pixels of tolerance.
  EXPECT_GE(seen.messageBounds.height(), 4 * QFontMetrics(probe.font()).height() - 8);
  EXPECT_EQ(seen.confirmBounds.y(), seen.bounds.height() - 40);
}

TEST_F(MessageWindowTest, DraggingKeepsThePressedPointUnderThePointer) {
  QPoint afterDrag;
  BoxCloser closer(Via::Confirm, [&](QWidget& box) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 100), box.mapToGlobal(QPointF(50, 100)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &press);
    // The local and desktop positions disagree on purpose. The pressed point (50, 100) must land
    // under the desktop point (500, 500), which puts the corner at (450, 400); following the local
    // move of (10, 10) would give another place.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 110), QPointF(500, 500), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &move);
    afterDrag = box.pos();
  });
  boxes_.ShowNoFmsConn();
  EXPECT_EQ(afterDrag, QPoint(450, 400));
}

TEST_F(MessageWindowTest, WithoutADefaultScreenTheBoxCentresOnTheToolkitsScreen) {
  screens_->SetScreens({});
  BoxCloser closer(Via::Confirm);
  boxes_.ShowNoFmsConn();
  const QSize screen = QGuiApplication::primaryScreen()->size();
  // 150 and 65 are half of the 300 x 130 box.
  EXPECT_EQ(closer.seen().bounds.topLeft(),
            QPoint(screen.width() / 2 - 150, screen.height() / 2 - 65));
}

}  // namespace
}  // namespace qln
