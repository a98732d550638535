#include "ui/GuiClipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/ClipboardManager.h"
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

void GuiClipboard::HandToClipboardManager(std::chrono::milliseconds limit) {
  if (!g_holdsRestored) return;
  const bool onGui = gui::IsGuiThread();
  SaveClipboardWithManager(limit, [onGui] {
    if (onGui) QCoreApplication::processEvents();
  });
}

}  // namespace qln
