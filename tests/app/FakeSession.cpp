#include "FakeSession.h"

#include <algorithm>
#include <stdexcept>

namespace qln::test {

void CallLog::Add(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> CallLog::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> CallLog::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

size_t CallLog::Count(const std::string& call) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
}

std::shared_ptr<INetConnection> FakeParts::CreateNetConnection(
    std::shared_ptr<const Options>, std::shared_ptr<INetConnectionListener>) {
  if (failConnection) throw std::runtime_error("port is not a number");
  log_->Add("create connection");
  connection = std::make_shared<FakeConnection>(log_);
  connection->onStart = onConnectionStart;
  return connection;
}

std::shared_ptr<IMainWindow> FakeParts::CreateMainWindow(
    std::shared_ptr<const Options> options, std::shared_ptr<IMainWindowListener> listener) {
  log_->Add("create window");
  windowOptions = std::move(options);
  if (makeWindow) return makeWindow(std::move(listener));
  window = std::make_shared<FakeWindow>(log_);
  return window;
}

std::shared_ptr<ICaptureManager> FakeParts::CreateCaptureManager(
    std::shared_ptr<const Options> options, std::shared_ptr<ICaptureScreenListener>,
    std::shared_ptr<ICaptureMouseListener>) {
  captureOptions = std::move(options);
  log_->Add("create capture");
  capture = std::make_shared<FakeCapture>(log_);
  capture->self_ = capture;
  return capture;
}

std::shared_ptr<IRdc> FakeParts::CreateRdc() {
  log_->Add("create rdc");
  rdc = std::make_shared<FakeRdc>(log_, "rdc");
  return rdc;
}

std::shared_ptr<IRdp> FakeParts::CreateRdp(std::shared_ptr<const Options> options) {
  rdpOptions = std::move(options);
  log_->Add("create rdp");
  rdp = std::make_shared<FakeRdp>(log_, "rdp");
  return rdp;
}

Session::Session(std::string osName) : options(std::make_shared<Options>(osName)) {
  options->SetDomaine("media.example.org");
  options->SetLanguage("en");
  options->SetProtocol("rtmp");
  options->SetRoomPath("room");
  options->SetStreamName("room");
  options->SetUserID("12");
  app = QlnApp::Create(Services());
}

// Pending timer tasks hold the orchestrator, which holds the timer service.
Session::~Session() { timers->Clear(); }

QlnApp::Services Session::Services() const { return {parts, parts, timers}; }

void Session::Start(bool detectionMode) {
  options->SetIsDetectionMode(detectionMode);
  app->StartQln(options);
}

void Session::StartSharing() {
  Start();
  app->OnRequestAuthorization();
}

}  // namespace qln::test
