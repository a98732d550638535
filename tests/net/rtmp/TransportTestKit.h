#pragma once
// Drives a transport client as the connection does: an exception handler and a service table,
// then connect, createStream, publish and video paced by the pending count.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/rtmp/RTMPClient.h"
#include "support/fakes/WaitUntil.h"

namespace qln::rtmp::testkit {

using namespace std::chrono_literals;

// The driver owns the client and is owned by the test alone: the client reports to a small
// reporter of the driver's, so that a report still under way on the network thread never holds
// the last share of the driver, whose end disconnects (joins) the client from the test's thread.
class ClientDriver final {
 public:
  explicit ClientDriver(std::shared_ptr<RTMPClient> client)
      : client_(std::move(client)), reporter_(std::make_shared<Reporter>(*this)) {
    ServiceTable table;
    table.Add("onStatus", [this](const std::vector<AmfValue>& args) {
      Change([&] { statuses_.push_back(Code(args.empty() ? nullptr : &args[0])); });
    });
    client_->setServiceProvider(std::move(table));
    client_->setExceptionHandler(reporter_);
  }
  ~ClientDriver() {
    if (client_) client_->disconnect();
  }
  ClientDriver(const ClientDriver&) = delete;
  ClientDriver& operator=(const ClientDriver&) = delete;

  static std::shared_ptr<ClientDriver> For(std::shared_ptr<RTMPClient> client) {
    return std::make_shared<ClientDriver>(std::move(client));
  }

  void handleException(std::exception_ptr cause) {
    std::string text;
    try {
      std::rethrow_exception(cause);
    } catch (const std::exception& e) {
      text = e.what();
    }
    Change([&] { failures_.push_back(text); });
  }

  // The code of the server's answer to "connect", or "" when none came (see failures()).
  std::string Connect(const std::string& host, int port, const std::string& tcUrl,
                      std::chrono::milliseconds timeout = 20s) {
    // Shared with the callback, which may come after a time-out here.
    auto code = std::make_shared<std::optional<std::string>>();
    client_->connect(host, port,
                     AmfValue::Object({{"app", AmfValue::String("live")}, {"tcUrl", AmfValue::String(tcUrl)}}),
                     MakePendingCallback([this, code](const PendingCall& call) {
                       Change([&] { *code = Code(call.result ? &*call.result : nullptr); });
                     }));
    WaitFor([&] { return code->has_value() || !failures_.empty(); }, timeout);
    std::lock_guard lock(mutex_);
    return code->value_or("");
  }

  // The id of a new stream, or 0.
  int32_t CreateStream() {
    auto id = std::make_shared<std::optional<int32_t>>();
    client_->createStream(MakePendingCallback([this, id](const PendingCall& call) {
      Change([&] { *id = call.result && call.result->isInteger() ? call.result->asInteger() : 0; });
    }));
    WaitFor([&] { return id->has_value(); }, 10s);
    std::lock_guard lock(mutex_);
    return id->value_or(0);
  }

  bool WaitForStatus(const std::string& code) {
    return WaitFor([&] { return std::find(statuses_.begin(), statuses_.end(), code) != statuses_.end(); }, 10s);
  }

  // Sends `count` small video messages, each once nothing is pending (as the send queue does);
  // the number of them whose turn came.
  int SendVideo(int32_t streamId, int count) {
    int sent = 0;
    for (; sent < count; ++sent) {
      if (!qln::test::WaitUntil([&] { return client_->getPendingVideoMessages(streamId) == 0; }, 5s)) return sent;
      RtmpMessage video;
      video.typeId = static_cast<uint8_t>(MessageType::Video);
      video.timestamp = static_cast<uint32_t>(40 * sent);
      video.payload = {0x16, 0x00, 0x20, 0x00, 0x20, 0x00, 0x00};  // key frame, codec 6, a stub body
      client_->publishStreamData(streamId, std::move(video));
    }
    return sent;
  }

  std::vector<std::string> failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }
  bool WaitForFailure(std::chrono::milliseconds timeout = 20s) {
    return WaitFor([&] { return !failures_.empty(); }, timeout);
  }

  RTMPClient& client() { return *client_; }

 private:
  static std::string Code(const AmfValue* value) {
    return value && value->get("code") ? value->get("code")->asString() : "";
  }
  template <typename Fn>
  void Change(Fn&& fn) {
    {
      std::lock_guard lock(mutex_);
      fn();
    }
    changed_.notify_all();
  }
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, pred);
  }

  // Passes the client's failure reports on; lives no longer than the driver needs it to.
  struct Reporter final : ClientExceptionHandler {
    explicit Reporter(ClientDriver& driver) : driver(driver) {}
    void handleException(std::exception_ptr cause) override { driver.handleException(cause); }
    ClientDriver& driver;
  };

  std::shared_ptr<RTMPClient> client_;
  std::shared_ptr<Reporter> reporter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> failures_;
  std::vector<std::string> statuses_;
};

}  // namespace qln::rtmp::testkit
