#include "ui/GuiClipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include <atomic>
#include <condition_variable>
#include <mutex>

#if QT_CONFIG(xcb)
#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <xcb/xcb.h>

#include "platform/linux/XcbConnection.h"
#endif

#include "platform/Platform.h"
#include "ui/GuiThread.h"

namespace qln {

struct GuiClipboard::GuiState {
  // The content of our last SetText while the clipboard may still hold it: Qt keeps handing out
  // this very object as long as nobody else took the clipboard.
  const QMimeData* ours = nullptr;
  std::string ourText;
};

namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Whether the clipboard holds what a restore put back, kept up to date on the GUI thread.
std::atomic<bool> g_holdsRestored{false};

// GUI thread: after each change of ours, and at each change of the clipboard by anyone.
void FollowOwnership(QClipboard* clipboard, bool restored) {
  static bool watching = false;
  if (!watching) {
    watching = true;
    QObject::connect(clipboard, &QClipboard::changed, clipboard,
                     [clipboard](QClipboard::Mode mode) {
                       if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) {
                         g_holdsRestored = false;
                       }
                     });
  }
  g_holdsRestored = restored && clipboard->ownsClipboard();
}

// Content fetches counted while a FetchCounter watches this process's application.
std::atomic<std::uint64_t> g_fetches{0};
std::atomic<bool> g_countingFetches{false};

#if QT_CONFIG(xcb)
// On X11 a program that pastes asks the clipboard's owner for the content (a SelectionRequest),
// which Qt answers on the GUI thread; this filter sees each request just before Qt answers it,
// counts it, and leaves the answer to Qt. A child of the application: it goes with it.
class FetchCounter final : public QObject, public QAbstractNativeEventFilter {
 public:
  FetchCounter(xcb_atom_t clipboard, xcb_atom_t targets, xcb_atom_t timestamp)
      : QObject(QCoreApplication::instance()),
        clipboard_(clipboard),
        targets_(targets),
        timestamp_(timestamp) {
    QCoreApplication::instance()->installNativeEventFilter(this);
    g_countingFetches = true;
  }
  ~FetchCounter() override { g_countingFetches = false; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_SELECTION_REQUEST) return false;
    const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
    // Asking which formats there are, or since when we own the clipboard, fetches nothing yet.
    if (request->selection == clipboard_ && request->target != targets_ &&
        request->target != timestamp_) {
      ++g_fetches;
    }
    return false;
  }

 private:
  xcb_atom_t clipboard_;
  xcb_atom_t targets_;
  xcb_atom_t timestamp_;
};

// GUI thread: starts counting the fetches, once per application, when it runs on X11.
void CountFetches() {
  static QPointer<FetchCounter> counter;
  if (counter) return;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t clipboard = InternAtom(connection, "CLIPBOARD");
  if (clipboard == XCB_ATOM_NONE) return;
  counter = new FetchCounter(clipboard, InternAtom(connection, "TARGETS"),
                             InternAtom(connection, "TIMESTAMP"));
}
#else
// Elsewhere the clipboard hands the content over without telling its owner when.
void CountFetches() {}
#endif

}  // namespace

GuiClipboard::GuiClipboard(std::chrono::milliseconds limit)
    : limit_(limit),
      log_(QlnLogger::GetLogger("GuiClipboard")),
      gui_(std::make_shared<GuiState>()) {}

template <class T>
std::optional<T> GuiClipboard::OnGuiThread(const char* what, std::function<T(GuiState&)> job) {
  // Failures end as no answer, so that the waiting worker hears of them at once.
  auto call = [gui = gui_, job = std::move(job), log = log_]() -> std::optional<T> {
    try {
      return job(*gui);
    } catch (...) {
      log->error(QlnLogger::GetStrStackTrace(std::current_exception()));
      return std::nullopt;
    }
  };
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    log_->error("No GUI application: cannot {} the clipboard", what);
    return std::nullopt;
  }
  if (gui::IsGuiThread()) return call();

  struct Exchange {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;  // the caller stopped waiting: a late job does nothing
    std::optional<T> result;
  };
  auto exchange = std::make_shared<Exchange>();
  const bool posted = gui::RunOnGui([exchange, call = std::move(call)] {
    {
      std::lock_guard lock(exchange->mutex);
      if (exchange->abandoned) return;
    }
    auto result = call();
    {
      std::lock_guard lock(exchange->mutex);
      exchange->result = std::move(result);
      exchange->finished = true;
    }
    exchange->done.notify_all();
  });
  if (!posted) return std::nullopt;
  std::unique_lock lock(exchange->mutex);
  if (!exchange->done.wait_for(lock, limit_, [&] { return exchange->finished; })) {
    exchange->abandoned = true;
    log_->warn("The GUI thread did not answer within {} ms: cannot {} the clipboard",
               limit_.count(), what);
    return std::nullopt;
  }
  return std::move(exchange->result);
}

std::optional<ClipboardContent> GuiClipboard::Save() {
  return OnGuiThread<ClipboardContent>("read", [](GuiState&) {
    ClipboardContent content;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return content;
    for (const QString& format : data->formats()) {
      const QByteArray bytes = data->data(format);
      content.formats.emplace_back(Utf8(format), std::string(bytes.constData(), bytes.size()));
    }
    return content;
  });
}

bool GuiClipboard::SetText(const std::string& text) {
  return OnGuiThread<bool>("write", [text](GuiState& gui) {
           auto* data = new QMimeData;
           data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
           QGuiApplication::clipboard()->setMimeData(data);  // Qt owns it from here
           FollowOwnership(QGuiApplication::clipboard(), false);
           CountFetches();
           gui.ours = data;
           gui.ourText = text;
           return true;
         })
      .value_or(false);
}

std::optional<std::string> GuiClipboard::Text() {
  auto text = OnGuiThread<std::optional<std::string>>(
      "read", [](GuiState&) -> std::optional<std::string> {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data || !data->hasText()) return std::nullopt;
        return Utf8(data->text());
      });
  return text ? *text : std::nullopt;
}

bool GuiClipboard::RestoreIfUnchanged(const ClipboardContent& saved) {
  return OnGuiThread<bool>("restore", [saved](GuiState& gui) {
           QClipboard* clipboard = QGuiApplication::clipboard();
           const QMimeData* now = clipboard->mimeData();
           // Our object, still holding our text: nobody took the clipboard since. Another
           // program's content is not even read (that would wait for the other program).
           const bool unchanged = gui.ours && now == gui.ours && Utf8(now->text()) == gui.ourText;
           gui.ours = nullptr;
           gui.ourText.clear();
           if (!unchanged) return false;
           if (saved.formats.empty()) {
             clipboard->clear();
             FollowOwnership(clipboard, false);
             return true;
           }
           auto* data = new QMimeData;
           for (const auto& [format, bytes] : saved.formats) {
             data->setData(QString::fromStdString(format),
                           QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
           }
           clipboard->setMimeData(data);
           FollowOwnership(clipboard, true);
           return true;
         })
      .value_or(false);
}

std::optional<std::uint64_t> GuiClipboard::Fetches() {
  if (!g_countingFetches) return std::nullopt;
  return g_fetches.load();
}

void GuiClipboard::HandToClipboardManager(std::chrono::milliseconds limit) {
  if (!g_holdsRestored) return;
  const bool onGui = gui::IsGuiThread();
  const auto manager = CurrentPlatform().ClipboardManager();
  if (!manager) return;
  manager->Save(limit, [onGui] {
    if (onGui) QCoreApplication::processEvents();
  });
}

}  // namespace qln
