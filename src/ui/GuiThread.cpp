#include "ui/GuiThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "logger/QlnLogger.h"
#include "logger/ThreadName.h"
#include "tools/ThreadTools.h"

#if defined(__SANITIZE_THREAD__)
#define QLN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QLN_THREAD_SANITIZER 1
#endif
#endif
#ifdef QLN_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace qln::gui {
namespace {

Logger log() {
  static const Logger logger = QlnLogger::GetLogger("GuiThread");
  return logger;
}

// Runs work with every failure logged: nothing may escape into Qt's event loop or a thread.
void RunGuarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    log()->error(QlnLogger::GetStrStackTrace(e));
  } catch (...) {
    log()->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

// Qt's event queue hands a posted event to the GUI thread under a lock of its own, which
// ThreadSanitizer cannot see in a Qt built without it: these two tell it that what the poster
// wrote before posting happens before the GUI thread reads it.
void HandOver([[maybe_unused]] QEvent* event) {
#ifdef QLN_THREAD_SANITIZER
  __tsan_release(event);
#endif
}
void TakeOver([[maybe_unused]] QEvent* event) {
#ifdef QLN_THREAD_SANITIZER
  __tsan_acquire(event);
#endif
}

// Work on its way to the GUI thread. Once posted, Qt's queue owns it, and the GUI thread runs and
// destroys it: what the work holds is never released on the thread that posted it.
class GuiWork final : public QEvent {
 public:
  explicit GuiWork(std::function<void()> work) : QEvent(Type()), work_(std::move(work)) {}

  static QEvent::Type Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  void Run() const { RunGuarded(work_); }

 private:
  std::function<void()> work_;
};

// Lives on the GUI thread and runs the work posted to it.
class GuiWorkReceiver final : public QObject {
 public:
  bool event(QEvent* event) override {
    TakeOver(event);
    if (event->type() != GuiWork::Type()) return QObject::event(event);
    static_cast<GuiWork*>(event)->Run();
    return true;
  }
};

// The receiver of the process's one application, made by the first caller on whatever thread
// and moved to the GUI thread; it lasts as long as the process.
QObject* Receiver(const QCoreApplication& app) {
  static QObject* const receiver = [&app] {
    auto* made = new GuiWorkReceiver;
    made->moveToThread(app.thread());
    return made;
  }();
  return receiver;
}

}  // namespace

bool IsGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool RunOnGui(std::function<void()> work) {
  if (IsGuiThread()) {
    RunGuarded(work);
    return true;
  }
  return PostToGui(std::move(work));
}

bool PostToGui(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    log()->error("No GUI: window work dropped");
    return false;
  }
  auto* event = new GuiWork(std::move(work));
  HandOver(event);
  QCoreApplication::postEvent(Receiver(*app), event);
  return true;
}

bool RunOnGuiAndWait(std::function<void()> work) {
  if (IsGuiThread()) {
    RunGuarded(work);
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  const bool posted = RunOnGui([work = std::move(work), done] {
    RunGuarded(work);
    done->set_value();
  });
  if (!posted) return false;
  finished.wait();
  return true;
}

// ---- OffGuiWorker ---------------------------------------------------------------------------

struct OffGuiWorker::State {
  std::string threadName;
  std::mutex mutex;  // guards the fields below
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool started = false;
  bool closing = false;  // the owner is gone: finish the queue, then end
  std::thread::id threadId;
  std::thread thread;  // the worker's until it goes, then the late joiner's

  // The thread's body; it holds the state itself, so it may outlive the worker object.
  static void Run(const std::shared_ptr<State>& self) {
    SetCurrentThreadName(self->threadName);
    std::unique_lock lock(self->mutex);
    while (true) {
      self->wake.wait(lock, [&] { return self->closing || !self->tasks.empty(); });
      if (self->tasks.empty()) return;  // closing with nothing left
      auto task = std::move(self->tasks.front());
      self->tasks.pop_front();
      lock.unlock();
      RunGuarded(task);
      task = nullptr;  // what the task holds is released outside the lock
      lock.lock();
    }
  }
};

OffGuiWorker::OffGuiWorker(std::string threadName) : state_(std::make_shared<State>()) {
  state_->threadName = std::move(threadName);
}

OffGuiWorker::~OffGuiWorker() {
  std::thread thread;
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    state_->wake.notify_all();
    thread = std::move(state_->thread);
  }
  // Neither the GUI thread nor a task that drops the worker may wait for the queue's end: the
  // process's late joiner does.
  JoinLater(std::move(thread));
}

void OffGuiWorker::Post(std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
  if (!state_->started) {
    state_->started = true;
    state_->thread = std::thread(&State::Run, state_);
    state_->threadId = state_->thread.get_id();
  }
  state_->wake.notify_one();
}

bool OffGuiWorker::IsWorkerThread() const {
  std::lock_guard lock(state_->mutex);
  return state_->started && state_->threadId == std::this_thread::get_id();
}

}  // namespace qln::gui
