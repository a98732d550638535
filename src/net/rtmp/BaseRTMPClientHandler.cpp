#include "net/rtmp/BaseRTMPClientHandler.h"

#include <algorithm>
#include <chrono>

#include "logger/LogText.h"
#include "logger/QlnLogger.h"

namespace qln::rtmp {
namespace {

Logger& Log() {
  static Logger log = QlnLogger::GetLogger("BaseRTMPClientHandler");
  return log;
}

int64_t SystemMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Text(const AmfValue* value) { return value ? ForLog(value->ToString()) : ""; }

// A server's call as the log shows it: each argument in the table's log form, as many as fit in
// a few hundred characters (many short arguments flood a line as well as one long one).
std::string CallForLog(const ServiceTable* table, const PendingCall& call) {
  std::string arguments;
  for (const auto& argument : call.arguments) {
    if (arguments.size() >= kLogTextLimit) {
      arguments += fmt::format("... ({} arguments)", call.arguments.size());
      break;
    }
    if (!arguments.empty()) arguments += ", ";
    arguments += table ? table->ArgumentForLog(call.method, argument)
                       : ForLog(argument.ToString());
  }
  return fmt::format("{} [{}] id {} status {}", ForLog(call.method), arguments,
                     call.transactionId, CallStatusName(call.status));
}

std::string Names(const std::map<int32_t, NetStreamPrivateData>& streams) {
  std::string out = "{";
  for (const auto& [id, data] : streams) {
    if (out.size() > 1) out += ", ";
    out += std::to_string(id) + "=" + (data.handler ? "handler" : "no handler");
  }
  return out + "}";
}

// Runs an owner's handler; a failure is logged, never passed on to the session.
template <typename Fn>
void Guarded(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (...) {
    Log()->error("{} {}", what, QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

}  // namespace

// Wraps the owner's callback of "createStream": the stream's entry must exist before the owner
// hears of the id, since its next step is to publish on it.
class CreateStreamCallBack final : public IPendingServiceCallback {
 public:
  CreateStreamCallBack(std::weak_ptr<BaseRTMPClientHandler> owner, PendingCallbackPtr wrapped)
      : owner_(std::move(owner)), wrapped_(std::move(wrapped)) {}

  void resultReceived(const PendingCall& call) override {
    const bool hasId = call.result && !call.result->isNull() && !call.result->isUndefined();
    if (hasId && !call.result->isInteger()) {
      throw std::runtime_error("createStream answer is not a stream id: " +
                               call.result->ToString());
    }
    auto owner = owner_.lock();
    Log()->debug("CreateStreamCallBack resultReceived - stream id: {}",
                 hasId ? std::to_string(call.result->asInteger()) : "none");
    if (owner && hasId) owner->registerStream(call.result->asInteger());
    if (wrapped_) wrapped_->resultReceived(call);
  }

 private:
  std::weak_ptr<BaseRTMPClientHandler> owner_;
  PendingCallbackPtr wrapped_;
};

void NetStream::dispatchEvent(const RtmpMessage& event) {
  Log()->debug("NetStream dispatchEvent: {}", event.Describe());
  if (auto dispatcher = dispatcher_.lock()) dispatcher->dispatchEvent(event);
}

BaseRTMPClientHandler::BaseRTMPClientHandler() : clock_(SystemMillis) {}

BaseRTMPClientHandler::~BaseRTMPClientHandler() = default;

// --- set-up ---

void BaseRTMPClientHandler::setProtocol(std::string protocol) { protocol_ = std::move(protocol); }

void BaseRTMPClientHandler::setStreamEventDispatcher(std::weak_ptr<IEventDispatcher> dispatcher) {
  std::lock_guard lock(mutex_);
  streamEventDispatcher_ = std::move(dispatcher);
}

void BaseRTMPClientHandler::setExceptionHandler(std::weak_ptr<ClientExceptionHandler> handler) {
  Log()->debug("setExceptionHandler: {}", handler.expired() ? "none" : "set");
  std::lock_guard lock(mutex_);
  exceptionHandler_ = std::move(handler);
}

void BaseRTMPClientHandler::setServiceProvider(ServiceTable table) {
  auto shared = std::make_shared<const ServiceTable>(std::move(table));
  std::lock_guard lock(mutex_);
  serviceProvider_ = std::move(shared);
}

void BaseRTMPClientHandler::setSwfVerification(bool on) { swfVerification_ = on; }

void BaseRTMPClientHandler::setClock(std::function<int64_t()> millis) {
  std::lock_guard lock(mutex_);
  clock_ = millis ? std::move(millis) : SystemMillis;
}

// --- connect and calls ---

void BaseRTMPClientHandler::connect(const std::string& server, int32_t port,
                                    AmfValue connectionParams, PendingCallbackPtr connectCallback) {
  connect(server, port, std::move(connectionParams), std::move(connectCallback), {});
}

void BaseRTMPClientHandler::connect(const std::string& server, int32_t port,
                                    AmfValue connectionParams, PendingCallbackPtr connectCallback,
                                    std::vector<AmfValue> connectArguments) {
  if (!connectionParams.isMap()) connectionParams = AmfValue::Object();
  Log()->debug("connect server: {} port {} connect - params: {} callback: {} args: {}", server,
               port, connectionParams.ToString(), connectCallback ? "set" : "none",
               connectArguments.size());
  const AmfValue* app = connectionParams.get("app");
  Log()->info("{}://{}:{}/{}", protocol_, server, port, app ? app->asString() : "");
  // The connection speaks AMF0 throughout; the server must not be left to assume otherwise.
  if (!connectionParams.has("objectEncoding")) {
    connectionParams.set("objectEncoding", AmfValue::Integer(0));
  }
  {
    std::lock_guard lock(mutex_);
    connectionParams_ = std::move(connectionParams);
    connectArguments_ = std::move(connectArguments);
    connectCallback_ = std::move(connectCallback);
  }
  startConnector(server, port);
}

AmfValue BaseRTMPClientHandler::getConnectionParams() const {
  std::lock_guard lock(mutex_);
  return connectionParams_;
}

void BaseRTMPClientHandler::invoke(const std::string& method, PendingCallbackPtr callback) {
  invoke(method, {}, std::move(callback));
}

void BaseRTMPClientHandler::invoke(const std::string& method, std::vector<AmfValue> params,
                                   PendingCallbackPtr callback) {
  PendingCall call;
  call.method = method;
  call.arguments = std::move(params);
  Log()->debug("invoke method: {} params {} callback {}", method, call.Describe(),
               callback ? "set" : "none");
  sendCall(std::move(call), std::move(callback), kCommandChunkStream, 0);
}

void BaseRTMPClientHandler::sendCall(PendingCall call, PendingCallbackPtr callback,
                                     uint32_t chunkStreamId, uint32_t streamId,
                                     std::optional<AmfValue> commandObject) {
  std::shared_ptr<RtmpSession> session;
  {
    std::lock_guard lock(mutex_);
    if (conn_ && !closed_) {
      session = conn_;
      if (call.transactionId == 0) call.transactionId = ++lastTransactionId_;
      // Only calls whose answer someone awaits are kept: a server that never answers the
      // others must not grow the table for the life of the connection.
      if (callback) {
        if (waitingCalls_.size() >= kMaxWaitingCalls) {
          const auto oldest = waitingCalls_.begin();  // ids only grow
          Log()->warn("No answer to {} (id {}) after {} later calls; no longer waiting for it",
                      oldest->second.call.method, oldest->first, kMaxWaitingCalls);
          waitingCalls_.erase(oldest);
        }
        waitingCalls_[call.transactionId] = WaitingCall{call, callback};
      }
    }
  }
  if (!session) {
    Log()->info("Connection was null");
    call.status = CallStatus::NotConnected;
    if (callback) completeCall(std::move(call), callback);
    return;
  }
  session->Write(MakeCommandMessage(
      MakeRequest(call.method, static_cast<double>(call.transactionId), call.arguments,
                  std::move(commandObject)),
      chunkStreamId, streamId));
}

void BaseRTMPClientHandler::completeCall(PendingCall call, const PendingCallbackPtr& callback) {
  try {
    callback->resultReceived(call);
  } catch (...) {
    Log()->error("Error while executing callback {} {}", ForLog(call.Describe()),
                 QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

std::shared_ptr<RtmpSession> BaseRTMPClientHandler::openSession() const {
  std::lock_guard lock(mutex_);
  return closed_ ? nullptr : conn_;
}

void BaseRTMPClientHandler::write(RtmpMessage message) {
  if (auto session = openSession()) session->Write(std::move(message));
}

// --- streams ---

void BaseRTMPClientHandler::createStream(PendingCallbackPtr callback) {
  Log()->debug("createStream - callback: {}", callback ? "set" : "none");
  invoke("createStream",
         std::make_shared<CreateStreamCallBack>(weak_from_this(), std::move(callback)));
}

void BaseRTMPClientHandler::registerStream(int32_t streamId) {
  if (!StreamChannels::IsUsable(streamId)) {
    Log()->warn("Stream id {} names no stream we can send on", streamId);
    return;
  }
  std::lock_guard lock(mutex_);
  if (!conn_) return;
  Log()->debug("Setting new net stream");
  auto stream = std::make_shared<NetStream>(streamEventDispatcher_, streamId);
  streamDataMap_.insert_or_assign(streamId, NetStreamPrivateData(std::move(stream), streamId));
  ++streamsInUse_;
  Log()->debug("streamDataMap: {}", Names(streamDataMap_));
}

bool BaseRTMPClientHandler::hasStream(int32_t streamId) const {
  std::lock_guard lock(mutex_);
  return streamDataMap_.count(streamId) > 0;
}

void BaseRTMPClientHandler::publish(int32_t streamId, const std::string& name,
                                    const std::string& mode,
                                    std::shared_ptr<INetStreamEventHandler> handler) {
  Log()->debug("publish - stream id: {}, name: {}, mode: {}", streamId, ForLog(name), mode);
  if (handler) {
    std::lock_guard lock(mutex_);
    const auto it = streamDataMap_.find(streamId);
    if (it == streamDataMap_.end()) {
      Log()->debug("Stream data not found for stream id: {}", streamId);
    } else {
      Log()->debug("Setting handler on stream data - handler: set");
      it->second.handler = std::move(handler);
    }
  }
  if (streamId < 1) {
    Log()->warn("Stream data not found for stream id: {}", streamId);
    return;
  }
  PendingCall call;
  call.method = "publish";
  call.arguments = {AmfValue::String(name), AmfValue::String(mode)};
  sendCall(std::move(call), nullptr, StreamChannels::ForStreamId(streamId),
           static_cast<uint32_t>(streamId));
}

void BaseRTMPClientHandler::unpublish(int32_t streamId) {
  Log()->debug("unpublish stream {}", streamId);
  if (streamId < 1) {
    Log()->warn("Stream data not found for stream id: {}", streamId);
    return;
  }
  PendingCall call;
  call.method = "publish";
  call.arguments = {AmfValue::Boolean(false)};
  sendCall(std::move(call), nullptr, StreamChannels::ForStreamId(streamId),
           static_cast<uint32_t>(streamId));
}

void BaseRTMPClientHandler::publishStreamData(int32_t streamId, RtmpMessage message) {
  std::shared_ptr<RtmpSession> session;
  {
    std::lock_guard lock(mutex_);
    const auto it = streamDataMap_.find(streamId);
    if (it == streamDataMap_.end()) {
      Log()->warn("Stream data not found for stream id: {}", streamId);
      return;
    }
    Log()->trace("publishStreamData - stream data map: {}", Names(streamDataMap_));
    const StreamChannels& channels = it->second.channels;
    switch (message.type()) {
      case MessageType::Video: message.chunkStreamId = channels.video; break;
      case MessageType::Audio: message.chunkStreamId = channels.audio; break;
      default: message.chunkStreamId = channels.data; break;
    }
    message.streamId = static_cast<uint32_t>(streamId);
    session = closed_ ? nullptr : conn_;
    if (!session) {
      Log()->debug("Session closed, dropping {}", message.Describe());
      return;
    }
    if (message.payload.size() > kMaxMessageLength) {
      // The session could not write it and would never report it sent: counted, it would hold
      // the send queue back for good.
      Log()->error("Dropping {}: longer than an RTMP message can be", message.Describe());
      return;
    }
    // Counted before the write: its messageSent may come back before Write returns.
    if (message.is(MessageType::Video)) ++videoInFlight_[streamId];
  }
  session->Write(std::move(message));
}

int64_t BaseRTMPClientHandler::getPendingVideoMessages(int32_t streamId) const {
  std::lock_guard lock(mutex_);
  const auto it = videoInFlight_.find(streamId);
  if (it == videoInFlight_.end()) return 0;
  return std::max<int64_t>(0, it->second - streamsInUse_);
}

std::shared_ptr<RtmpSession> BaseRTMPClientHandler::getConnection() const {
  std::lock_guard lock(mutex_);
  return conn_;
}

size_t BaseRTMPClientHandler::waitingCallCount() const {
  std::lock_guard lock(mutex_);
  return waitingCalls_.size();
}

// --- life cycle ---

void BaseRTMPClientHandler::onBWDone(const AmfValue* params) {
  Log()->debug("onBWDone: {}", Text(params));
  bandwidthCheckDone_ = true;
}

void BaseRTMPClientHandler::onBWCheck(const AmfValue* params) {
  Log()->debug("onBWCheck: {}", Text(params));
}

void BaseRTMPClientHandler::disconnect() {
  Log()->debug("disconnect");
  std::shared_ptr<RtmpSession> session;
  {
    std::lock_guard lock(mutex_);
    session = conn_;
    if (session) streamDataMap_.clear();
  }
  if (!session) {
    Log()->info("Connection was null");
    return;
  }
  closeSession(*session);
}

void BaseRTMPClientHandler::handleException(std::exception_ptr cause) {
  std::shared_ptr<ClientExceptionHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = exceptionHandler_.lock();
  }
  Log()->debug("Handle exception: {} with: {}", QlnLogger::GetStrStackTrace(cause),
               handler ? "handler" : "none");
  if (handler) Guarded("Exception handler failed", [&] { handler->handleException(cause); });
}

std::shared_ptr<RtmpSession> BaseRTMPClientHandler::Attach(
    std::shared_ptr<IByteStream> stream, std::unique_ptr<IClientHandshake> handshake,
    RtmpSession::Options options) {
  auto session = RtmpSession::Create(std::move(stream), std::move(handshake), weak_from_this(),
                                     options);
  // Known at once, so that calls made before the session's first event find it.
  setConnection(session);
  session->Start();
  return session;
}

// --- session hooks ---

void BaseRTMPClientHandler::setConnection(const std::shared_ptr<RtmpSession>& session) {
  std::lock_guard lock(mutex_);
  if (conn_ == session) return;
  conn_ = session;
  closed_ = false;
}

void BaseRTMPClientHandler::connectionOpened(RtmpSession& session) {
  Log()->trace("connectionOpened - conn: {}", session.id());
  PendingCall call;
  call.method = "connect";
  call.transactionId = kConnectTransactionId;
  AmfValue params;
  PendingCallbackPtr callback;
  {
    std::lock_guard lock(mutex_);
    call.arguments = connectArguments_;
    params = connectionParams_.isMap() ? connectionParams_ : AmfValue::Object();
    callback = connectCallback_;
  }
  Log()->debug("Writing 'connect' invoke: {}, invokeId: {}", params.ToString(),
               kConnectTransactionId);
  sendCall(std::move(call), std::move(callback), kCommandChunkStream, 0, std::move(params));
}

void BaseRTMPClientHandler::messageSent(RtmpSession&, const RtmpMessage& message) {
  Log()->trace("Message sent");
  if (!message.is(MessageType::Video)) return;
  std::lock_guard lock(mutex_);
  const auto it = videoInFlight_.find(static_cast<int32_t>(message.streamId));
  if (it != videoInFlight_.end() && it->second > 0) --it->second;
}

void BaseRTMPClientHandler::connectionClosed(RtmpSession& session) {
  Log()->debug("connectionClosed");
  std::map<int64_t, WaitingCall> waiting;
  {
    std::lock_guard lock(mutex_);
    if (conn_.get() != &session) return;
    closed_ = true;
    waiting.swap(waitingCalls_);
    videoInFlight_.clear();
  }
  for (auto& [id, entry] : waiting) {
    entry.call.status = CallStatus::NotConnected;
    completeCall(std::move(entry.call), entry.callback);
  }
  std::shared_ptr<ClientExceptionHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = exceptionHandler_.lock();
  }
  if (handler) Guarded("Exception handler failed", [&] { handler->connectionClosed(); });
}

void BaseRTMPClientHandler::handleException(RtmpSession&, std::exception_ptr cause) {
  handleException(cause);
}

void BaseRTMPClientHandler::messageReceived(RtmpSession& session, const RtmpMessage& message) {
  // A message the codec could read but we cannot (a short control message, bad AMF0) is
  // dropped: one bad message is no reason to end the session.
  try {
    switch (message.type()) {
      case MessageType::SetChunkSize: onChunkSize(session, message); break;
      case MessageType::UserControl: onPing(message); break;
      case MessageType::WindowAckSize: onServerBandwidth(message); break;
      case MessageType::SetPeerBandwidth: onClientBandwidth(message); break;
      case MessageType::CommandAmf0: onInvoke(message, true); break;
      case MessageType::DataAmf0:
        if (message.streamId != 0) {
          onStreamMessage(message);
        } else {
          onInvoke(message, false);
        }
        break;
      case MessageType::Audio:
      case MessageType::Video: onStreamMessage(message); break;
      case MessageType::SharedObjectAmf0:
      case MessageType::SharedObjectAmf3:
        Log()->error("Ignoring request for non-existend SO: {}", message.Describe());
        break;
      case MessageType::Acknowledgement:
      case MessageType::Abort: Log()->trace("{}", message.Describe()); break;
      default: Log()->debug("Unhandled message: {}", message.Describe()); break;
    }
  } catch (...) {
    Log()->error("Cannot handle {}: {}", message.Describe(),
                 QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

// --- received messages ---

void BaseRTMPClientHandler::onChunkSize(RtmpSession& session, const RtmpMessage& message) {
  const uint32_t size = ParseU32Payload(message);
  Log()->debug("onChunkSize {}", size);
  // The session already reads with the new size. Writing with it too saves chunk headers on
  // every frame; the session announces our size before it uses it, since a peer reads our
  // chunks with the size we announced, not with its own.
  session.SetWriteChunkSize(size);
}

void BaseRTMPClientHandler::onPing(const RtmpMessage& message) {
  Log()->trace("onPing");
  const UserControl ping = ParseUserControl(message);
  switch (static_cast<UserControlEvent>(ping.eventType)) {
    case UserControlEvent::StreamBegin:
    case UserControlEvent::StreamEof:
    case UserControlEvent::StreamIsRecorded:
    case UserControlEvent::PingRequest: {
      int64_t now;
      {
        std::lock_guard lock(mutex_);
        now = clock_();
      }
      write(MakePingResponse(static_cast<uint32_t>(now)));
      break;
    }
    case UserControlEvent::PingResponse: {
      // The answer to the session's own liveness ping, which carries the session's ping clock.
      const uint32_t roundTrip = RtmpSession::PingClock() - ping.value(0);
      Log()->debug("Ping answered, round trip {} ms", roundTrip);
      break;
    }
    case UserControlEvent::StreamDry:
      Log()->debug("Stream indicates there is no data available");
      break;
    case UserControlEvent::SetBufferLength: {
      const uint32_t streamId = ping.value(0);
      Log()->debug("Client sent a buffer size: {} ms for stream id: {}", ping.value(1), streamId);
      if (streamId != 0 && hasStream(static_cast<int32_t>(streamId))) {
        Log()->info("Setting client buffer on stream: {}", streamId);
      } else {
        Log()->info("Remembering client buffer on stream: {}", streamId);
      }
      break;
    }
    case UserControlEvent::SwfVerifyRequest: {
      Log()->debug("SWF verification ping");
      const Bytes zeros(kSwfVerificationSize, 0);
      write(MakeSwfVerifyResponse(zeros));
      break;
    }
    case UserControlEvent::BufferEmpty: Log()->debug("Buffer empty ping"); break;
    case UserControlEvent::BufferReady: Log()->debug("Buffer full ping"); break;
    default: Log()->warn("Unhandled ping: {}", ping.eventType); break;
  }
}

void BaseRTMPClientHandler::onServerBandwidth(const RtmpMessage& message) {
  Log()->trace("onServerBandwidth");
  const uint32_t size = ParseU32Payload(message);
  if (size == kBytesReadWindow) return;
  RtmpMessage answer = MakeSetPeerBandwidth(size, BandwidthLimit::Dynamic);
  answer.chunkStreamId = message.chunkStreamId;
  write(std::move(answer));
}

void BaseRTMPClientHandler::onClientBandwidth(const RtmpMessage& message) {
  Log()->trace("onClientBandwidth");
  const PeerBandwidth bandwidth = ParseSetPeerBandwidth(message);
  if (bandwidth.size == kBytesWrittenWindow) return;
  write(MakeWindowAckSize(bandwidth.size));
}

void BaseRTMPClientHandler::onStreamMessage(const RtmpMessage& message) {
  std::shared_ptr<NetStream> stream;
  {
    std::lock_guard lock(mutex_);
    const auto it = streamDataMap_.find(static_cast<int32_t>(message.streamId));
    if (it != streamDataMap_.end()) stream = it->second.stream;
  }
  if (!stream) {
    Log()->debug("Ignoring stream data notify with header: {}", message.Describe());
    return;
  }
  Guarded("Stream event dispatcher failed", [&] { stream->dispatchEvent(message); });
}

void BaseRTMPClientHandler::onInvoke(const RtmpMessage& message, bool isCommand) {
  Command command;
  if (isCommand) {
    command = DecodeCommand(message.payload);
  } else {
    DataMessage data = DecodeData(message.payload);
    command.name = std::move(data.name);
    command.arguments = std::move(data.values);
  }
  std::shared_ptr<const ServiceTable> table;
  {
    std::lock_guard lock(mutex_);
    table = serviceProvider_;
  }
  Log()->trace("onInvoke: {}, invokeId: {}", ForLog(command.name), command.transactionId);
  const AmfValue* first = command.argument(0);
  Log()->debug("Service name: {} args[0]: {}", ForLog(command.name),
               !first ? "" : table ? table->ArgumentForLog(command.name, *first)
                                   : ForLog(first->ToString()));

  if (command.name == kResultName || command.name == kErrorName) {
    onAnswer(command);
    return;
  }
  const bool isStatus = command.name == "onStatus";
  Log()->debug("onStatus {}", isStatus);
  if (isStatus) onStatus(message, command);

  PendingCall call;
  call.method = command.name;
  call.arguments = command.arguments;
  call.transactionId = command.id();
  runService(call, table.get());

  if (isStatus) return;  // a status is never answered
  if (command.name == "onBWDone") {
    onBWDone(command.argument(0));
    return;
  }
  if (command.name == "onBWCheck") {
    onBWCheck(command.argument(0));
  } else {
    Log()->debug("Sending empty call reply: {}", CallForLog(table.get(), call));
  }
  // Only commands carry a transaction id to answer; a notification gets no answer.
  if (isCommand) answerServerCall(message, call);
}

void BaseRTMPClientHandler::onAnswer(const Command& command) {
  std::optional<WaitingCall> waiting;
  {
    std::lock_guard lock(mutex_);
    const auto it = waitingCalls_.find(command.id());
    if (it != waitingCalls_.end()) {
      waiting = std::move(it->second);
      waitingCalls_.erase(it);
    }
  }
  if (!waiting) {
    // The answer to a call sent without a callback (or one that is not ours): nobody awaits it.
    Log()->debug("Received result for pending call - none for id {}", command.id());
    return;
  }
  PendingCall& call = waiting->call;
  Log()->debug("Received result for pending call - {}", call.Describe());
  if (const AmfValue* first = command.argument(0)) call.result = *first;
  call.status = call.result && !call.result->isNull() ? CallStatus::SuccessResult
                                                      : CallStatus::SuccessNull;
  completeCall(std::move(call), waiting->callback);
}

void BaseRTMPClientHandler::onStatus(const RtmpMessage& message, const Command& command) {
  const auto streamId = static_cast<int32_t>(message.streamId);
  Log()->debug("Stream id from header: {}", streamId);
  if (const AmfValue* info = command.argument(0); info && info->get("clientid")) {
    Log()->debug("Client id from status: {}", ForLog(info->get("clientid")->ToString()));
  }
  std::shared_ptr<INetStreamEventHandler> handler;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    auto it = streamDataMap_.find(streamId);
    if (it == streamDataMap_.end()) {
      Log()->debug("Stream data was not found by id. Map contents: {}", Names(streamDataMap_));
      // A status on stream 0 about our one stream still reaches that stream's handler.
      it = streamDataMap_.begin();
    }
    if (it != streamDataMap_.end()) {
      found = true;
      handler = it->second.handler;
    }
  }
  if (!found) {
    Log()->warn("Stream data was null for id: {}", streamId);
    return;
  }
  if (!handler) return;
  Log()->debug("Got stream data and handler");
  Guarded("Stream event handler failed", [&] { handler->onStreamEvent(command); });
}

void BaseRTMPClientHandler::runService(PendingCall& call, const ServiceTable* table) {
  const ServiceTable::Handler* handler = table ? table->Find(call.method) : nullptr;
  if (!handler) {
    call.status = CallStatus::MethodNotFound;
    call.failure = "Method " + call.method + " not found";
    if (!table) {
      Log()->info(
          "No service provider / method not found; to handle calls like onBWCheck, add a service "
          "provider");
    } else {
      Log()->debug("{}", ForLog(call.failure));
    }
    return;
  }
  try {
    (*handler)(call.arguments);
    call.status = CallStatus::SuccessVoid;
  } catch (...) {
    const auto cause = std::current_exception();
    call.status = CallStatus::InvocationException;
    try {
      std::rethrow_exception(cause);
    } catch (const std::exception& e) {
      call.failure = e.what();
    } catch (...) {
      call.failure = "unknown failure";
    }
    Log()->error("Error executing call: {} {}", CallForLog(table, call),
                 QlnLogger::GetStrStackTrace(cause));
  }
}

void BaseRTMPClientHandler::answerServerCall(const RtmpMessage& message, const PendingCall& call) {
  const double id = static_cast<double>(call.transactionId);
  const Command answer =
      call.isSuccess()
          ? MakeResultAnswer(id, call.result ? *call.result : AmfValue::Null())
          : MakeErrorAnswer(id, MakeStatus("error", "NetConnection.Call.Failed", call.failure));
  write(MakeCommandMessage(answer, message.chunkStreamId, message.streamId));
}

}  // namespace qln::rtmp
