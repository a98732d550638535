#pragma once
// Pointer windows that exist only as a record: every window built, moved, shown, hidden and
// destroyed is written to one journal ("create 1", "move 1 491,291", "show 1", "hide 1",
// "destroy 1"), and the test can ask what is on screen now. Show can be held to line up races.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/IPointerWindow.h"

namespace qln::test {

class FakePointerWindows final : public IPointerWindowFactory,
                                 public std::enable_shared_from_this<FakePointerWindows> {
 public:
  std::unique_ptr<IPointerWindow> CreateWindow(const ArgbImage& image) override {
    std::lock_guard lock(mutex_);
    if (failCreate_) throw std::runtime_error("no display");
    const int id = ++lastId_;
    images_.push_back(image);
    journal_.push_back("create " + std::to_string(id));
    ++alive_;
    return std::make_unique<Window>(shared_from_this(), id);
  }

  void FailCreate(bool fail) {
    std::lock_guard lock(mutex_);
    failCreate_ = fail;
  }
  // While held, a Show that is under way waits before it maps the window.
  void HoldShow(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holdShow_ = hold;
    }
    changed_.notify_all();
  }
  // Blocks until a Show waits at the hold.
  void WaitForHeldShow() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return showWaiting_; });
  }

  std::vector<std::string> TakeJournal() {
    std::lock_guard lock(mutex_);
    return std::exchange(journal_, {});
  }
  // The ids of the windows shown now.
  std::vector<int> Visible() {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  int WindowsAlive() {
    std::lock_guard lock(mutex_);
    return alive_;
  }
  std::vector<ArgbImage> Images() {
    std::lock_guard lock(mutex_);
    return images_;
  }

 private:
  class Window final : public IPointerWindow {
   public:
    // Built under the owner's lock, which counts it.
    Window(std::shared_ptr<FakePointerWindows> owner, int id) : owner_(std::move(owner)), id_(id) {}
    ~Window() override {
      std::lock_guard lock(owner_->mutex_);
      std::erase(owner_->visible_, id_);
      --owner_->alive_;
      owner_->journal_.push_back("destroy " + std::to_string(id_));
    }
    void SetLocation(int x, int y) override {
      std::lock_guard lock(owner_->mutex_);
      owner_->journal_.push_back("move " + std::to_string(id_) + " " + std::to_string(x) + "," +
                                 std::to_string(y));
    }
    void Show() override {
      std::unique_lock lock(owner_->mutex_);
      owner_->showWaiting_ = owner_->holdShow_;
      owner_->changed_.notify_all();
      owner_->changed_.wait(lock, [this] { return !owner_->holdShow_; });
      owner_->showWaiting_ = false;
      visible_ = true;
      std::erase(owner_->visible_, id_);
      owner_->visible_.push_back(id_);
      owner_->journal_.push_back("show " + std::to_string(id_));
    }
    void Hide() override {
      std::lock_guard lock(owner_->mutex_);
      visible_ = false;
      std::erase(owner_->visible_, id_);
      owner_->journal_.push_back("hide " + std::to_string(id_));
    }
    bool IsVisible() const override { return visible_; }

   private:
    std::shared_ptr<FakePointerWindows> owner_;
    int id_;
    bool visible_ = false;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  bool failCreate_ = false;
  bool holdShow_ = false;
  bool showWaiting_ = false;
  int lastId_ = 0;
  int alive_ = 0;
  std::vector<ArgbImage> images_;
  std::vector<std::string> journal_;
  std::vector<int> visible_;
};

}  // namespace qln::test
