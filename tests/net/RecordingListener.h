/*
 * Writes each listener call down as one line of text and keeps the lines in order of arrival, so
 * that a test can compare what a connection reported with plain strings. The callbacks end in Add,
 * which appends under the mutex and wakes waiters. The test reads copies of the list through
 * Events, which doesn't wait, or WaitFor, which does.
 */
#pragma once
// A connection listener that records every notification as text ("OnDisconnect -2").
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/RdEvent.h"
#include "net/INetConnectionListener.h"

namespace qln::test {

// Something the connection told its listener, as text: "OnDisconnect -2".
class RecordingListener final : public INetConnectionListener {
 public:
  // Users 17 Ann and 18 Bob give "OnAddUsers 17 Ann 18 Bob"; an empty list gives the bare name.
  void OnAddUsers(const std::vector<UserRd>& users) override {
    std::string text = "OnAddUsers";
    for (const auto& u : users) text += " " + std::to_string(u.Id()) + " " + u.Name();
    Add(text);
  }
  void OnCancelRd() override { Add("OnCancelRd"); }
  void OnChangeScreenSize() override { Add("OnChangeScreenSize"); }
  void OnCloseApp() override { Add("OnCloseApp"); }
  void OnConnect() override { Add("OnConnect"); }
  void OnDisconnect(int errorCode) override { Add("OnDisconnect " + std::to_string(errorCode)); }
  void OnPublishStart() override { Add("OnPublishStart"); }
  void OnPublishStop() override { Add("OnPublishStop"); }
  void OnRdcEvent(std::shared_ptr<const RdcEvent> event) override {
    // std::get_if returns null for a null pointer, so a null event records nothing.
    if (const auto* mouse = std::get_if<RdcMouseEvent>(event.get())) {
      Add("OnRdcEvent mouse " + std::to_string(mouse->X()) + "," + std::to_string(mouse->Y()) +
          " " + std::string(getStrValue(mouse->EventType().value_or(eRdcMouseEvent::None))));
    } else if (const auto* key = std::get_if<RdcKeyboardEvent>(event.get())) {
      Add("OnRdcEvent key '" + key->Character() + "'");
    }
  }
  void OnRdpEvent(std::shared_ptr<const RdpEvent> event) override {
    Add("OnRdpEvent " + std::to_string(event->X()) + "," + std::to_string(event->Y()));
  }
  void OnRemoveUser(int userId) override { Add("OnRemoveUser " + std::to_string(userId)); }
  void OnRequestAuthorization() override { Add("OnRequestAuthorization"); }
  void OnStartApp() override { Add("OnStartApp"); }
  void OnStopEventCallBack() override { Add("OnStopEventCallBack"); }
  void OnQlnAppConnected() override { Add("OnQlnAppConnected"); }

  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until at least n notifications came; the first n.
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock lock(mutex_);
    // The outcome of the wait is dropped: after ten seconds the list is returned as it stands,
    // perhaps shorter than n, and it may also be longer. Check its size before indexing.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
    return events_;
  }

 private:
  void Add(std::string event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    // Notifying after the lock is released spares a woken waiter from blocking on the mutex at
    // once.
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace qln::test
