#include "net/NetConnection.h"

#include <stdexcept>

#include "logger/LogText.h"
#include "net/AmfText.h"
#include "net/NetResult.h"
#include "net/ServerCallArgs.h"
#include "settings/Version.h"
#include "tools/JavaText.h"
#include "tools/PropertyStore.h"
#include "tools/ThreadTools.h"

namespace qln {
namespace {

using rtmp::AmfValue;
using rtmp::CallStatus;
using rtmp::PendingCall;

constexpr const char* kConnectSuccess = "NetConnection.Connect.Success";
constexpr const char* kConnectInvalidApp = "NetConnection.Connect.InvalidApp";

bool IsRefusal(const std::string& code) {
  return code == "NetConnection.Connect.Rejected" || code == "NetConnection.Connect.Failed" ||
         code == "NetConnection.Connect.Closed" || code == kConnectInvalidApp;
}

int32_t ParsePort(const std::string& text) {
  const auto port = jtext::ParseInt(text);
  if (!port) throw std::invalid_argument("For input string: \"" + text + "\"");
  return *port;
}

// The answer's value, or none when no answer came or it carried none.
const AmfValue* AnswerValue(const PendingCall& call) {
  return call.result && !IsNone(*call.result) ? &*call.result : nullptr;
}

// A server call's argument where the operation takes a 32-bit integer: whole numbers, numbers
// cut toward zero, and texts of decimal integers convert; anything else fails the call.
int32_t ToInt32(const AmfValue& value) {
  if (value.isInteger()) return value.asInteger();
  if (value.isNumber()) return jtext::DoubleToInt(value.asNumber());
  if (value.isString()) {
    if (const auto parsed = jtext::ParseInt(value.asString())) return *parsed;
  }
  throw std::invalid_argument("Cannot convert " + AmfValueText(value) + " to an integer");
}

// Our operations take a fixed number of arguments; a call with another count names no
// operation of ours and fails, as a name missing from the table does.
void RequireArguments(const std::string& method, const std::vector<AmfValue>& arguments,
                      size_t count) {
  if (arguments.size() != count) {
    throw std::invalid_argument("Method " + method + " with " +
                                std::to_string(arguments.size()) + " arguments not found");
  }
}

}  // namespace

// The client's view of one connect attempt: its result handler, exception handler and stream
// dispatcher. Reports of an attempt that a proxy retry replaced are dropped.
class NetConnection::Attempt final : public rtmp::ClientExceptionHandler,
                                     public rtmp::IEventDispatcher,
                                     public rtmp::IPendingServiceCallback {
 public:
  explicit Attempt(std::weak_ptr<NetConnection> owner) : owner_(std::move(owner)) {}

  void resultReceived(const PendingCall& call) override {
    if (auto owner = Current()) owner->resultReceived(call);
  }
  void handleException(std::exception_ptr cause) override {
    auto owner = Current();
    if (!owner) return;
    if (failureHandled) {
      // The listener has heard of this attempt's end already (a reset after a refusal, say).
      owner->log_->warn("Ignoring a further failure of an ended attempt: {}",
                        QlnLogger::GetStrStackTrace(cause));
      return;
    }
    owner->handleException(cause);
  }
  void connectionClosed() override {
    if (auto owner = Current()) owner->connectionClosed(*this);
  }
  void dispatchEvent(const rtmp::RtmpMessage& event) override {
    if (auto owner = owner_.lock()) {
      owner->log_->debug("Event result Received:{}", rtmp::MessageTypeName(event.typeId));
    }
  }

  // A failure of this attempt has been handled (retried or reported).
  std::atomic<bool> failureHandled{false};

 private:
  std::shared_ptr<NetConnection> Current() {
    auto owner = owner_.lock();
    if (owner && !owner->IsCurrent(*this)) {
      owner->log_->debug("Ignoring a report of a replaced connect attempt");
      return nullptr;
    }
    return owner;
  }

  std::weak_ptr<NetConnection> owner_;
};

// ---- listener --------------------------------------------------------------------------------

template <class Fn>
void NetConnection::notify(const char* what, Fn&& fn) {
  auto listener = eventListener_.lock();
  if (!listener) {
    log_->debug("{}: no listener", what);
    return;
  }
  try {
    fn(*listener);
  } catch (...) {
    log_->error("{} failed: {}", what, QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

// ---- construction and start ------------------------------------------------------------------

std::shared_ptr<NetConnection> NetConnection::Create(
    const Options& options, std::weak_ptr<INetConnectionListener> listener,
    Environment environment) {
  std::shared_ptr<NetConnection> connection(
      new NetConnection(options, std::move(listener), std::move(environment)));
  // The first attempt goes through the proxy only when the launch asks for it and one was found.
  connection->createClient(connection->connectByProxy_ && connection->proxyActive_);
  return connection;
}

NetConnection::NetConnection(const Options& options,
                             std::weak_ptr<INetConnectionListener> listener,
                             Environment environment)
    : log_(QlnLogger::GetLogger("NetConnection")),
      eventListener_(std::move(listener)),
      environment_(std::move(environment)),
      pUriServer_(options.Domaine()),
      pPort_(ParsePort(options.Port())),
      pAppName_(options.RoomPath()),
      pStreamName_(options.StreamName()),
      pUserId_(options.UserID()),
      isDetectionMode_(options.IsDetectionMode()),
      connectByProxy_(options.isConnectByProxy()),
      pProtocol_(options.Protocol()) {
  if (!environment_.timers) throw std::invalid_argument("NetConnection needs a timer service");
  proxyActive_ = PropertyStore::Get("proxyActive").has_value();
}

NetConnection::~NetConnection() {
  stopCheckConnection();
  std::vector<std::shared_ptr<rtmp::BaseRTMPClientHandler>> clients;
  {
    std::lock_guard lock(mutex_);
    clients = std::move(retired_);
    // A closed client too: a close made on its network thread left that thread to this join.
    if (client_) clients.push_back(client_);
  }
  for (const auto& client : clients) {
    try {
      client->disconnect();
    } catch (...) {
      log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
    }
  }
  // After the disconnects, which end a connect still waiting for its socket.
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Its owner holds the connection for the whole connect: the thread, which holds no share,
    // would go on over a destroyed connection.
    log_->error("The connection was let go on its own connect thread");
  }
  JoinOrJoinLaterIfSelf(thread_);
}

void NetConnection::Start() {
  if (thread_.joinable()) return;
  // The connection owns its connect thread and joins it when it ends; the thread holds no share
  // of it, so that it never ends the connection itself and outlives it.
  thread_ = std::thread([this] {
    SetCurrentThreadName("NetConnection");
    run();
  });
}

void NetConnection::run() {
  try {
    if (!isConnected_ && !isStopped_) Connect();
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

void NetConnection::createClient(bool useProxy) {
  proxyTried_ = useProxy;
  const rtmp::ClientFactory& clients = environment_.clients;
  std::shared_ptr<rtmp::BaseRTMPClientHandler> client;
  if (pProtocol_ == "rtmps") {
    client = clients.tls(useProxy);
  } else if (pProtocol_ == "rtmpe") {
    client = clients.encrypted(useProxy);
  } else if (pProtocol_ == "rtmpt") {
    client = clients.tunnelled(useProxy);
  } else {
    if (pProtocol_ != "rtmp") pProtocol_ = "rtmp";  // the connect URL names what we speak
    client = clients.plain(useProxy);
  }
  if (!client) throw std::runtime_error("No RTMP client for " + pProtocol_);
  auto attempt = std::make_shared<Attempt>(weak_from_this());
  std::lock_guard lock(mutex_);
  if (client_) retired_.push_back(std::move(client_));
  client_ = std::move(client);
  attempt_ = std::move(attempt);
}

std::shared_ptr<rtmp::BaseRTMPClientHandler> NetConnection::Client() const {
  std::lock_guard lock(mutex_);
  return client_;
}

bool NetConnection::IsCurrent(const Attempt& attempt) const {
  std::lock_guard lock(mutex_);
  return attempt_.get() == &attempt;
}

AmfValue NetConnection::ConnectParams() const {
  const std::string tcUrl =
      pProtocol_ + "://" + pUriServer_ + ":" + std::to_string(pPort_) + "/" + pAppName_;
  return AmfValue::Object({{"app", AmfValue::String(pAppName_)},
                           {"tcUrl", AmfValue::String(tcUrl)},
                           {"objectEncoding", AmfValue::Integer(0)},
                           {"corvelUserId", AmfValue::String(pUserId_)},
                           {"javaPluginVersion", AmfValue::String(Version::GetVersion())}});
}

void NetConnection::Connect() {
  try {
    std::shared_ptr<rtmp::BaseRTMPClientHandler> client;
    std::shared_ptr<Attempt> attempt;
    {
      std::lock_guard lock(mutex_);
      client = client_;
      attempt = attempt_;
    }
    AmfValue params = ConnectParams();
    log_->debug("Try to connect {}to {}", proxyTried_ ? "with proxy " : "",
                params.get("tcUrl")->asString());
    client->setStreamEventDispatcher(attempt);
    client->setExceptionHandler(attempt);
    client->setServiceProvider(ServiceTable());
    client->setSwfVerification(false);
    client->connect(pUriServer_, pPort_, std::move(params), attempt);
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

// ---- the connect's outcome -------------------------------------------------------------------

void NetConnection::resultReceived(const PendingCall& call) {
  // Once the server itself has answered, a proxy would not change its mind. A connection that
  // closed before any answer is a failure like a socket error, and may still go by the proxy.
  if (proxyActive_ && call.status != CallStatus::NotConnected) proxyTried_ = true;
  const AmfValue* answer = AnswerValue(call);
  if (!answer) {
    log_->warn("result is null");
    return;
  }
  if (!answer->isMap()) {
    log_->warn("result is not HashMap is {} : {}", AmfTypeName(*answer),
               ForLog(AmfValueText(*answer)));
    return;
  }
  try {
    readConnectAnswer(*answer);
  } catch (...) {
    const auto cause = std::current_exception();
    handleException(cause);
    log_->error(QlnLogger::GetStrStackTrace(cause));
  }
}

void NetConnection::readConnectAnswer(const AmfValue& answer) {
  const NetResult result = NetResult::Read(answer);
  const std::string code = result.Code().value_or("null");
  if (code == kConnectSuccess) {
    log_->debug("Connection success clientid");
    isConnected_ = true;
    if (isDetectionMode_) {
      notify("OnConnect", [](INetConnectionListener& l) { l.OnConnect(); });
    } else {
      CallGetServerVersion();
    }
    return;
  }
  if (!result.Code() || !IsRefusal(code)) {
    log_->debug("code : {}", ForLog(code));
    return;
  }
  const std::string application = result.Application().value_or("");
  std::string detail = application.empty() ? "" : " : " + application;
  const std::string description = result.Description().value_or("");
  if (description.find("ErrorCode") != std::string::npos) {
    // "ErrorCode:-2:..." carries the session's exit code between the first and second ":".
    const auto pieces = jtext::Split(description, ":");
    if (pieces.size() < 2) throw std::out_of_range("No error code in \"" + description + "\"");
    const auto value = jtext::ParseInt(pieces[1]);
    if (!value) throw std::invalid_argument("For input string: \"" + pieces[1] + "\"");
    errorCode_ = *value;
    detail = description;
  }
  // An unknown application is left to the orchestrator's acceptance time-out.
  if (code == kConnectInvalidApp) return;
  handleException(std::make_exception_ptr(std::runtime_error(code + " " + detail)));
}

void NetConnection::handleException(std::exception_ptr cause) {
  log_->error(QlnLogger::GetStrStackTrace(cause));
  disconnect();
}

void NetConnection::connectionClosed(Attempt& attempt) {
  // Our own Close, or a failure already retried or reported: nothing more to say.
  if (isStopped_ || attempt.failureHandled) return;
  log_->warn("Connection closed without a request");
  disconnect();
}

void NetConnection::disconnect() {
  try {
    stopCheckConnection();
    std::shared_ptr<Attempt> attempt;
    std::shared_ptr<rtmp::BaseRTMPClientHandler> failed;
    {
      std::lock_guard lock(mutex_);
      attempt = attempt_;
      failed = client_;
    }
    if (attempt) attempt->failureHandled = true;
    if (proxyActive_ && !proxyTried_) {
      // The failed attempt may still hold a half-open transport: close it before the retry.
      if (failed) failed->disconnect();
      createClient(true);
      Connect();
      return;
    }
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
  const int32_t code = errorCode_;
  notify("OnDisconnect", [code](INetConnectionListener& l) { l.OnDisconnect(code); });
}

// ---- server version, keep-alive, authorization -----------------------------------------------

void NetConnection::CallGetServerVersion() {
  std::weak_ptr<NetConnection> weak = weak_from_this();
  invokeConnected("GetServerVersion", {},
                  rtmp::MakePendingCallback([weak](const PendingCall& call) {
                    if (auto self = weak.lock()) self->versionReceived(call);
                  }));
}

void NetConnection::versionReceived(const PendingCall& call) {
  // A connection that closed before the answer is reported by its close, not as a start.
  if (call.status == CallStatus::NotConnected) {
    log_->debug("GetServerVersion not answered: not connected");
    return;
  }
  const AmfValue* answer = AnswerValue(call);
  if (!answer || !answer->isString()) {
    notify("OnConnect", [](INetConnectionListener& l) { l.OnConnect(); });
    return;
  }
  const std::string version = answer->asString();
  {
    std::lock_guard lock(mutex_);
    serverVersion_ = version;
  }
  log_->debug("ServerVersion: {}", ForLog(version));
  if (Version::CheckIsValidVersion(version, kKeepAliveServerVersion)) startCheckConnection();
  RequestAuthorization();
}

std::string NetConnection::ServerVersion() const {
  std::lock_guard lock(mutex_);
  return serverVersion_;
}

void NetConnection::startCheckConnection() {
  stopCheckConnection();
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = keepAliveGeneration_;
  }
  checkConnection(generation);
}

// Runs the keep-alive now and arms the next run one period after this one ends.
void NetConnection::checkConnection(uint64_t generation) {
  std::weak_ptr<NetConnection> weak = weak_from_this();
  auto timer = environment_.timers->Schedule(
      std::chrono::milliseconds(0), [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        try {
          {
            std::lock_guard lock(self->mutex_);
            if (generation != self->keepAliveGeneration_) return;
          }
          if (auto client = self->Client()) {
            client->invoke("KeepAlivePlugin",
                           rtmp::MakePendingCallback([weak](const PendingCall& call) {
                             if (auto owner = weak.lock()) owner->keepAliveAnswered(call);
                           }));
          }
        } catch (...) {
          self->log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
        }
        self->armNextCheck(generation);
      });
  keepTimer(generation, std::move(timer));
}

void NetConnection::armNextCheck(uint64_t generation) {
  std::weak_ptr<NetConnection> weak = weak_from_this();
  auto timer = environment_.timers->Schedule(kKeepAlivePeriod, [weak, generation] {
    if (auto self = weak.lock()) self->checkConnection(generation);
  });
  keepTimer(generation, std::move(timer));
}

void NetConnection::keepTimer(uint64_t generation, std::shared_ptr<ITimer> timer) {
  {
    std::lock_guard lock(mutex_);
    if (generation == keepAliveGeneration_) {
      keepAliveTimer_ = std::move(timer);
      return;
    }
  }
  timer->Cancel();  // stopped meanwhile
}

void NetConnection::keepAliveAnswered(const PendingCall& call) {
  const AmfValue* answer = call.status == CallStatus::NotConnected ? nullptr : AnswerValue(call);
  if (!answer) return;
  if (jtext::ToLowerAscii(AmfValueText(*answer)) == "true") return;
  log_->info("Close FMS not connected");
  notify("OnCloseApp", [](INetConnectionListener& l) { l.OnCloseApp(); });
}

void NetConnection::stopCheckConnection() {
  std::shared_ptr<ITimer> timer;
  {
    std::lock_guard lock(mutex_);
    ++keepAliveGeneration_;
    timer = std::exchange(keepAliveTimer_, nullptr);
  }
  if (timer) timer->Cancel();
}

void NetConnection::RequestAuthorization() {
  if (!isConnected_) return;
  authorizationReceive_ = false;
  log_->debug("RequestAuthorization");
  invokeConnected("RequestAuthorization", {});
}

void NetConnection::onRequestAuthorization(int32_t code) {
  if (authorizationReceive_.exchange(true)) return;
  log_->debug("onRequestAuthorization {}", code);
  errorCode_ = code;
  if (code == 0) {
    notify("OnRequestAuthorization", [](INetConnectionListener& l) { l.OnRequestAuthorization(); });
  } else {
    // This is the end the listener hears of: the server's close that follows is not another.
    {
      std::lock_guard lock(mutex_);
      if (attempt_) attempt_->failureHandled = true;
    }
    notify("OnDisconnect", [code](INetConnectionListener& l) { l.OnDisconnect(code); });
  }
}

void NetConnection::Close() {
  if (!isConnected_) return;
  try {
    stopCheckConnection();
    isConnected_ = false;
    isStopped_ = true;
    if (auto client = Client()) client->disconnect();
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

// ---- calls from the server -------------------------------------------------------------------

rtmp::ServiceTable NetConnection::ServiceTable() {
  using Args = std::vector<AmfValue>;
  std::weak_ptr<NetConnection> weak = weak_from_this();
  // A handler that runs `op` on the connection while it exists.
  auto on = [weak](auto op) {
    return [weak, op](const Args& arguments) {
      if (auto self = weak.lock()) op(*self, arguments);
    };
  };
  // A call without arguments that only tells the listener.
  auto tell = [on](std::string name, const char* debugLine, void (INetConnectionListener::*fn)()) {
    return on([name, debugLine, fn](NetConnection& self, const Args& arguments) {
      RequireArguments(name, arguments, 0);
      if (debugLine) self.log_->debug("{}", debugLine);
      self.notify(name.c_str(), [fn](INetConnectionListener& l) { (l.*fn)(); });
    });
  };
  // A call with one value.
  auto one = [on](std::string name, void (NetConnection::*fn)(const AmfValue&)) {
    return on([name, fn](NetConnection& self, const Args& arguments) {
      RequireArguments(name, arguments, 1);
      (self.*fn)(arguments[0]);
    });
  };

  rtmp::ServiceTable table;
  table.Add("onRequestAuthorization", on([](NetConnection& self, const Args& arguments) {
    RequireArguments("onRequestAuthorization", arguments, 1);
    self.onRequestAuthorization(ToInt32(arguments[0]));
  }));
  table.Add("OnStartSharing",
            tell("OnStartSharing", nullptr, &INetConnectionListener::OnStartApp));
  table.Add("OnQlnAppConnected",
            tell("OnQlnAppConnected", nullptr, &INetConnectionListener::OnQlnAppConnected));
  table.Add("AddRdUsers", on([](NetConnection& self, const Args& arguments) {
    // The operation takes an array: one array argument is that array, anything else is
    // gathered into one.
    if (arguments.size() == 1 && arguments[0].isStrictArray()) {
      self.AddRdUsers(arguments[0].elements());
    } else {
      self.AddRdUsers(arguments);
    }
  }));
  table.Add("RemoveRdUser", one("RemoveRdUser", &NetConnection::RemoveRdUser));
  table.Add("RdcMouseEvent", one("RdcMouseEvent", &NetConnection::RdcMouseEvent));
  table.Add("RdcKeyboardEvent", one("RdcKeyboardEvent", &NetConnection::RdcKeyboardEvent),
            RdcKeyboardEventForLog);
  table.Add("RdpMouseEvent", one("RdpMouseEvent", &NetConnection::RdpMouseEvent));
  table.Add("CancelRdRequestEvent", tell("CancelRdRequestEvent", "CancelRdRequestEvent",
                                         &INetConnectionListener::OnCancelRd));
  table.Add("onChangeScreenSize", tell("onChangeScreenSize", "onChangeScreenSize",
                                       &INetConnectionListener::OnChangeScreenSize));
  table.Add("StopPublish", tell("StopPublish", nullptr, &INetConnectionListener::OnPublishStop));
  table.Add("CloseApp", tell("CloseApp", nullptr, &INetConnectionListener::OnCloseApp));
  table.Add("onStatus", one("onStatus", &NetConnection::onStatus));
  table.Add("onBWCheck", [](const Args&) {});
  table.Add("onBWDone", on([](NetConnection& self, const Args& arguments) {
    self.onBWDone(arguments);
  }));
  table.Add("streamStarted", [](const Args& arguments) {
    RequireArguments("streamStarted", arguments, 1);
  });
  return table;
}

void NetConnection::AddRdUsers(std::span<const AmfValue> arguments) {
  auto outcome = ReadAddRdUsers(arguments);
  outcome.log.WriteTo(log_);
  if (!outcome.value) return;
  const std::vector<UserRd> users{std::move(*outcome.value)};
  notify("OnAddUsers", [&users](INetConnectionListener& l) { l.OnAddUsers(users); });
}

void NetConnection::RemoveRdUser(const AmfValue& argument) {
  auto outcome = ReadRemoveRdUser(argument);
  outcome.log.WriteTo(log_);
  if (!outcome.value) return;
  const int32_t id = *outcome.value;
  notify("OnRemoveUser", [id](INetConnectionListener& l) { l.OnRemoveUser(id); });
}

std::pair<int32_t, int32_t> NetConnection::CaptureOrigin() const {
  if (!environment_.geometry) return {0, 0};
  return {environment_.geometry->screenX(), environment_.geometry->screenY()};
}

void NetConnection::RdcMouseEvent(const AmfValue& argument) {
  const auto [x, y] = CaptureOrigin();
  auto outcome = ReadRdcMouseEvent(argument, x, y);
  outcome.log.WriteTo(log_);
  if (!outcome.value) return;
  auto event = std::make_shared<const RdcEvent>(std::move(*outcome.value));
  notify("OnRdcEvent", [&event](INetConnectionListener& l) { l.OnRdcEvent(event); });
}

void NetConnection::RdcKeyboardEvent(const AmfValue& argument) {
  auto outcome = ReadRdcKeyboardEvent(argument);
  outcome.log.WriteTo(log_);
  if (!outcome.value) return;
  auto event = std::make_shared<const RdcEvent>(std::move(*outcome.value));
  notify("OnRdcEvent", [&event](INetConnectionListener& l) { l.OnRdcEvent(event); });
}

void NetConnection::RdpMouseEvent(const AmfValue& argument) {
  const auto [x, y] = CaptureOrigin();
  auto outcome = ReadRdpMouseEvent(argument, x, y);
  outcome.log.WriteTo(log_);
  if (!outcome.value) return;
  auto event = std::make_shared<const RdpEvent>(std::move(*outcome.value));
  notify("OnRdpEvent", [&event](INetConnectionListener& l) { l.OnRdpEvent(event); });
}

void NetConnection::onStatus(const AmfValue& argument) {
  auto outcome = ReadOnStatus(argument);
  outcome.log.WriteTo(log_);
  if (!outcome.value) return;
  switch (outcome.value->notification) {
    case StatusNotification::PublishStart:
      notify("OnPublishStart", [](INetConnectionListener& l) { l.OnPublishStart(); });
      break;
    case StatusNotification::PublishStop:
      notify("OnPublishStop", [](INetConnectionListener& l) { l.OnPublishStop(); });
      break;
    case StatusNotification::None: break;
  }
}

void NetConnection::onBWDone(std::span<const AmfValue> arguments) {
  if (arguments.empty()) return;
  if (auto client = Client()) client->onBWDone(nullptr);
}

// ---- calls to the server and publishing ------------------------------------------------------

void NetConnection::invokeConnected(const std::string& method, std::vector<AmfValue> arguments,
                                    rtmp::PendingCallbackPtr callback) {
  if (!isConnected_) return;
  if (auto client = Client()) client->invoke(method, std::move(arguments), std::move(callback));
}

void NetConnection::CallQlnAppConnected() {
  invokeConnected("CallQlnAppConnected", {AmfValue::String(Version::GetVersion())});
}

void NetConnection::SendStartEvent(int width, int height) {
  invokeConnected("StartEvent", {AmfValue::Integer(width), AmfValue::Integer(height)});
}

void NetConnection::ChangeScreenSize(int width, int height) {
  if (!isConnected_) return;
  log_->debug("ChangeScreenSize : width: {}, height:{}", width, height);
  invokeConnected("ChangeScreenSize", {AmfValue::Integer(width), AmfValue::Integer(height)});
}

void NetConnection::PauseStream(int64_t timestamp, bool annotation) {
  // The server keeps stream time in 32 bits: the low half, read as signed.
  const auto ts = static_cast<int32_t>(static_cast<uint32_t>(timestamp));
  invokeConnected("PauseStream", {AmfValue::Integer(ts), AmfValue::Integer(annotation ? 1 : 0)});
}

void NetConnection::UnPauseStream() { invokeConnected("UnPauseStream", {}); }

void NetConnection::OnRdcRequest(int userId) {
  if (!isConnected_) return;
  log_->debug("OnRdcRequest : {}", userId);
  invokeConnected("OnRdcRequest", {AmfValue::Integer(userId)});
}

void NetConnection::OnRdpRequest(int userId) {
  if (!isConnected_) return;
  log_->debug("OnRdpRequest : {}", userId);
  invokeConnected("OnRdpRequest", {AmfValue::Integer(userId)});
}

void NetConnection::SendMouseMovedEvent(const NativeMouseMoveEvent& event) {
  invokeConnected("MouseMovedEvent", {AmfValue::Number(event.X()), AmfValue::Number(event.Y())});
}

void NetConnection::SendMousePressedEvent(const NativeMousePressEvent& event) {
  invokeConnected("MousePressedEvent",
                  {AmfValue::Number(event.X()), AmfValue::Number(event.Y()),
                   AmfValue::Integer(static_cast<int32_t>(event.Button()))});
}

void NetConnection::SendMouseWheelMovedEvent(const NativeMouseWheelEvents& event) {
  invokeConnected("MouseWheelMovedEvent",
                  {AmfValue::Number(event.X()), AmfValue::Number(event.Y()),
                   AmfValue::Integer(static_cast<int32_t>(event.WheelDirection()))});
}

void NetConnection::StartPublish() {
  log_->debug("CreateStream");
  try {
    std::weak_ptr<NetConnection> weak = weak_from_this();
    auto client = Client();
    if (!client) throw std::runtime_error("No RTMP client");
    client->createStream(rtmp::MakePendingCallback([weak](const PendingCall& call) {
      if (auto self = weak.lock()) self->streamCreated(call);
    }));
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

void NetConnection::streamCreated(const PendingCall& call) {
  try {
    const AmfValue* answer = AnswerValue(call);
    if (!answer) {
      log_->error("streamId is null on createStream {}", ForLog(call.Describe()));
      return;
    }
    if (!answer->isInteger()) {
      throw std::invalid_argument("createStream answer is not a stream id: " +
                                  AmfValueText(*answer));
    }
    const int32_t id = answer->asInteger();
    if (!rtmp::StreamChannels::IsUsable(id)) {
      // Frames on it would go nowhere while the sharing seemed to run: the session ends.
      handleException(std::make_exception_ptr(std::out_of_range(
          "createStream answered stream id " + std::to_string(id) + ", outside 1 to " +
          std::to_string(rtmp::StreamChannels::kMaxStreamId))));
      return;
    }
    streamId_ = id;
    log_->debug("StreamId {}", id);
    auto client = Client();
    if (!client) return;
    client->publish(id, pStreamName_, "live", nullptr);
    log_->debug("Call result Received: {}::{}", ForLog(AmfValueText(*answer)),
                reinterpret_cast<uintptr_t>(client.get()));
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

void NetConnection::SendVideoMsg(const CaptureEvent& event) {
  if (!isConnected_) return;
  try {
    rtmp::RtmpMessage message;
    message.typeId = static_cast<uint8_t>(rtmp::MessageType::Video);
    // The low 32 bits of the capture time: RTMP timestamps wrap there.
    message.timestamp = static_cast<uint32_t>(event.timestamp);
    if (const auto& data = event.videoData.Data()) message.payload = *data;
    if (auto client = Client()) client->publishStreamData(streamId_, std::move(message));
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

int64_t NetConnection::LengthPendingVideoMsg() {
  const int32_t id = streamId_;
  if (!isConnected_ || id == -1) return 0;
  auto client = Client();
  return client ? client->getPendingVideoMessages(id) : 0;
}

void NetConnection::SendStopEvent(bool noWait) {
  if (!isConnected_) return;
  auto client = Client();
  if (!client) return;
  // Without a stream there is nothing to unpublish.
  if (const int32_t id = streamId_; id != -1) client->unpublish(id);
  rtmp::PendingCallbackPtr callback;
  if (!noWait) {
    std::weak_ptr<NetConnection> weak = weak_from_this();
    callback = rtmp::MakePendingCallback([weak](const PendingCall& call) {
      if (auto self = weak.lock()) self->stopEventAnswered(call);
    });
  }
  client->invoke("StopEvent", {}, std::move(callback));
}

void NetConnection::stopEventAnswered(const PendingCall&) {
  notify("OnStopEventCallBack", [](INetConnectionListener& l) { l.OnStopEventCallBack(); });
}

}  // namespace qln
