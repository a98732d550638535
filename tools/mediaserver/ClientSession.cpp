#include "mediaserver/ClientSession.h"

#include "logger/QlnLogger.h"
#include "mediaserver/AmfLiteral.h"
#include "net/rtmpcore/RtmpMessage.h"

namespace qln::mediaserver {
namespace {

using rtmp::AmfValue;
using rtmp::Command;
using rtmp::MessageType;
using rtmp::RtmpMessage;

constexpr size_t kReadSize = 64 * 1024;
// Chunk stream of the status messages of a stream (the client tells streams by message stream id).
constexpr uint32_t kStatusChunkStream = 5;
// What the connect answer tells about the server: the properties real servers send.
constexpr const char* kServerName = "FMS/3,5,7,7009";
constexpr int32_t kCapabilities = 31;

const Logger& Log() {
  static const Logger log = QlnLogger::GetLogger("ClientSession");
  return log;
}

// An AMF3 command or data message is AMF0 after one format byte.
std::span<const uint8_t> Amf0Body(const RtmpMessage& message) {
  std::span<const uint8_t> body = message.payload;
  const bool amf3 = message.is(MessageType::CommandAmf3) || message.is(MessageType::DataAmf3);
  if (amf3 && !body.empty()) body = body.subspan(1);
  return body;
}

}  // namespace

ClientSession::ClientSession(std::shared_ptr<ServerStream> stream, int id, SessionHost& host)
    : stream_(std::move(stream)), id_(id), host_(host), readBuffer_(kReadSize) {}

void ClientSession::Start() {
  host_.Log(id_, "accepted " + stream_->Peer());
  handshake_ = std::make_unique<ServerHandshake>(host_.CurrentBehaviour().handshakeScheme);
  StartRead();
}

void ClientSession::Close(const std::string& reason) {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  auto self = shared_from_this();  // the host drops its reference below
  stream_->Close();
  host_.Log(id_, "closed: " + reason);
  host_.Closed(id_);
}

// --- reading ---------------------------------------------------------------------------------

void ClientSession::StartRead() {
  stream_->AsyncReadSome(readBuffer_, [self = shared_from_this()](const asio::error_code& error, size_t length) {
    self->HandleRead(error, length);
  });
}

void ClientSession::HandleRead(const asio::error_code& error, size_t length) {
  if (phase_ == Phase::kClosed || phase_ == Phase::kFrozen) return;
  if (error) {
    Close(error == asio::error::eof ? "peer closed" : "read failed: " + error.message());
    return;
  }
  try {
    OnBytes(readBuffer_.data(), length);
  } catch (const std::exception& e) {
    // Whatever the client sent, only its own connection pays for it.
    Log()->warn("connection {}: malformed input: {}", id_, e.what());
    Close(std::string("malformed input: ") + e.what());
    return;
  }
  if (phase_ != Phase::kClosed) StartRead();
}

void ClientSession::OnBytes(uint8_t* data, size_t length) {
  if (phase_ == Phase::kDrain) return;
  size_t used = 0;
  while (used < length && (phase_ == Phase::kC0C1 || phase_ == Phase::kC2)) {
    used += TakeHandshake(data + used, length - used);
  }
  if (phase_ != Phase::kRtmp || used == length) return;
  if (decrypt_) decrypt_(data + used, length - used);
  for (const RtmpMessage& message : decoder_.Feed({data + used, length - used})) {
    OnMessage(message);
    if (phase_ != Phase::kRtmp) return;
  }
  while (const std::optional<uint32_t> received = decoder_.TakeAcknowledgement()) {
    Send(rtmp::MakeAcknowledgement(*received));
  }
}

size_t ClientSession::TakeHandshake(const uint8_t* data, size_t length) {
  const size_t wanted = phase_ == Phase::kC0C1 ? ServerHandshake::kC0C1Size : ServerHandshake::kC2Size;
  const size_t take = std::min(length, wanted - handshakeBytes_.size());
  handshakeBytes_.insert(handshakeBytes_.end(), data, data + take);
  if (handshakeBytes_.size() < wanted) return take;

  if (phase_ == Phase::kC0C1) {
    Queue(handshake_->Answer(std::span<const uint8_t, ServerHandshake::kC0C1Size>(handshakeBytes_)));
    phase_ = Phase::kC2;
  } else {
    const bool verified = handshake_->C2Verifies(std::span<const uint8_t, ServerHandshake::kC2Size>(handshakeBytes_));
    decrypt_ = handshake_->TakeDecryptor();
    encrypt_ = handshake_->TakeEncryptor();
    decoder_.setBytesReceived(ServerHandshake::kC0C1Size + ServerHandshake::kC2Size);
    phase_ = Phase::kRtmp;
    host_.Log(id_, std::string("open ") + (handshake_->encrypted() ? "encrypted" : "plain") +
                       (verified ? "" : " (C2 not signed)"));
    host_.Happened(*this, {Trigger::Kind::kOpen, {}});
  }
  handshakeBytes_.clear();
  return take;
}

void ClientSession::OnMessage(const RtmpMessage& message) {
  switch (message.type()) {
    case MessageType::CommandAmf0:
    case MessageType::CommandAmf3:
      OnCommand(message);
      break;
    case MessageType::DataAmf0:
    case MessageType::DataAmf3:
      OnData(message);
      break;
    case MessageType::Video:
      host_.Video(*this, message.streamId, message.timestamp, message.payload);
      if (!sawVideo_) {
        sawVideo_ = true;
        host_.Happened(*this, {Trigger::Kind::kVideo, {}});
      }
      break;
    case MessageType::UserControl: {
      const rtmp::UserControl control = rtmp::ParseUserControl(message);
      if (control.eventType == static_cast<uint16_t>(rtmp::UserControlEvent::PingRequest)) {
        Send(rtmp::MakePingResponse(control.value(0)));
      }
      break;
    }
    default:
      // Chunk size, window and acknowledgement messages: the decoder applied what concerns us.
      break;
  }
}

void ClientSession::OnData(const RtmpMessage& message) {
  rtmp::DataMessage data = rtmp::DecodeData(Amf0Body(message));
  ReceivedCall call{id_, true, data.name, 0, std::nullopt, std::move(data.values), message.streamId};
  const std::string name = call.name;
  host_.Received(std::move(call));
  host_.Happened(*this, {Trigger::Kind::kCall, name});
}

void ClientSession::OnCommand(const RtmpMessage& message) {
  const Command command = rtmp::DecodeCommand(Amf0Body(message));
  host_.Received({id_, false, command.name, command.transactionId, command.commandObject,
                  command.arguments, message.streamId});
  const auto& handlers = Handlers();
  const auto it = handlers.find(command.name);
  (this->*(it == handlers.end() ? &ClientSession::OnOther : it->second))(command, message);
  if (phase_ == Phase::kClosed) return;
  host_.Happened(*this, {Trigger::Kind::kCall, command.name});
}

// --- answers ---------------------------------------------------------------------------------

const std::map<std::string, ClientSession::Handler, std::less<>>& ClientSession::Handlers() {
  static const std::map<std::string, Handler, std::less<>> handlers = {
      {"connect", &ClientSession::OnConnect},
      {"GetServerVersion", &ClientSession::OnGetServerVersion},
      {"RequestAuthorization", &ClientSession::OnRequestAuthorization},
      {"KeepAlivePlugin", &ClientSession::OnKeepAlive},
      {"createStream", &ClientSession::OnCreateStream},
      {"publish", &ClientSession::OnPublish},
      {"FCUnpublish", &ClientSession::OnUnpublish},
      {"closeStream", &ClientSession::OnUnpublish},
      {"deleteStream", &ClientSession::OnUnpublish},
  };
  return handlers;
}

void ClientSession::OnConnect(const Command& command, const RtmpMessage&) {
  const Behaviour behaviour = host_.CurrentBehaviour();
  switch (behaviour.connect.kind) {
    case ConnectAnswer::Kind::kSilent:
      return;
    case ConnectAnswer::Kind::kRefuse: {
      AmfValue status = rtmp::MakeStatus("error", behaviour.connect.status, behaviour.connect.description);
      Send(rtmp::MakeCommandMessage({rtmp::kErrorName, command.transactionId, std::nullopt, {status}}));
      host_.Log(id_, "sent _error " + TypedText(status));
      drainAfterWrites_ = true;
      if (!writing_) StartWrite();
      return;
    }
    case ConnectAnswer::Kind::kAccept:
      break;
  }
  Send(rtmp::MakeWindowAckSize(behaviour.windowAckSize));
  Send(rtmp::MakeSetPeerBandwidth(behaviour.peerBandwidth, rtmp::BandwidthLimit::Dynamic));
  Send(rtmp::MakeSetChunkSize(behaviour.chunkSize));
  encoder_.setChunkSize(behaviour.chunkSize);

  const AmfValue* encoding = command.commandObject ? command.commandObject->get("objectEncoding") : nullptr;
  AmfValue properties = AmfValue::Object(
      {{"fmsVer", AmfValue::String(kServerName)}, {"capabilities", AmfValue::Integer(kCapabilities)},
       {"mode", AmfValue::Integer(1)}});
  AmfValue information = AmfValue::Object(
      {{"level", AmfValue::String("status")},
       {"code", AmfValue::String("NetConnection.Connect.Success")},
       {"description", AmfValue::String("Connection succeeded.")},
       {"objectEncoding", encoding ? *encoding : AmfValue::Integer(0)},
       {"clientid", AmfValue::Integer(id_)}});
  Send(rtmp::MakeCommandMessage({rtmp::kResultName, command.transactionId, properties, {information}}));
  host_.Log(id_, "sent _result NetConnection.Connect.Success");
}

void ClientSession::OnGetServerVersion(const Command& command, const RtmpMessage&) {
  if (const auto version = host_.CurrentBehaviour().serverVersion) Answer(command, *version);
}

void ClientSession::OnRequestAuthorization(const Command& command, const RtmpMessage&) {
  Answer(command, AmfValue::Null());
  if (const auto code = host_.CurrentBehaviour().authorizationCode) {
    SendCall("onRequestAuthorization", {AmfValue::Integer(*code)});
  }
}

void ClientSession::OnKeepAlive(const Command& command, const RtmpMessage&) {
  if (const auto answer = host_.CurrentBehaviour().keepAlive) Answer(command, *answer);
}

void ClientSession::OnCreateStream(const Command& command, const RtmpMessage&) {
  const uint32_t stream = nextStream_++;
  streams_[stream] = {};
  Answer(command, AmfValue::Integer(static_cast<int32_t>(stream)));
}

void ClientSession::OnPublish(const Command& command, const RtmpMessage& message) {
  const AmfValue* first = command.argument(0);
  if (first && first->isBoolean() && !first->asBoolean()) {  // publish(false) unpublishes
    Answer(command, AmfValue::Null());
    Unpublish(message.streamId);
    return;
  }
  const auto found = streams_.find(message.streamId);
  if (found == streams_.end()) {
    SendStatus(message.streamId, "NetStream.Publish.BadName", "error", "no such stream");
    return;
  }
  Stream& stream = found->second;
  stream.name = first && first->isString() ? first->asString() : std::string();
  const auto status = host_.CurrentBehaviour().publishStatus;
  if (!status) return;
  const uint32_t begin[] = {message.streamId};
  Send(rtmp::MakeUserControl(rtmp::UserControlEvent::StreamBegin, begin));
  stream.publishing = *status == "NetStream.Publish.Start";
  SendStatus(message.streamId, *status, stream.publishing ? "status" : "error",
             stream.name + (stream.publishing ? " is now published." : ""));
  if (stream.publishing) host_.Happened(*this, {Trigger::Kind::kPublish, {}});
}

void ClientSession::OnUnpublish(const Command& command, const RtmpMessage& message) {
  Answer(command, AmfValue::Null());
  uint32_t stream = message.streamId;
  if (command.name == "deleteStream" && command.argument(0) && command.argument(0)->isNumber()) {
    // A client's number may be anything; only a stream id we could have handed out counts.
    const double id = command.argument(0)->asNumber();
    stream = (id >= 0 && id <= UINT32_MAX) ? static_cast<uint32_t>(id) : 0;
  } else if (command.name == "FCUnpublish") {
    stream = PublishedStream();
  }
  Unpublish(stream);
}

void ClientSession::OnOther(const Command& command, const RtmpMessage&) { Answer(command, AmfValue::Null()); }

// A call that waits for its answer carries a transaction id other than 0.
void ClientSession::Answer(const Command& command, std::optional<AmfValue> result) {
  if (command.id() == 0 || !result) return;
  Send(rtmp::MakeCommandMessage(rtmp::MakeResultAnswer(command.transactionId, *result)));
}

void ClientSession::Unpublish(uint32_t stream) {
  const auto found = streams_.find(stream);
  if (found == streams_.end() || !found->second.publishing) return;
  found->second.publishing = false;
  host_.StreamEnded(id_, stream);
  if (host_.CurrentBehaviour().unpublishStatus) {
    SendStatus(stream, "NetStream.Unpublish.Success", "status", found->second.name + " is now unpublished.");
  }
}

uint32_t ClientSession::PublishedStream() const {
  for (const auto& [id, stream] : streams_) {
    if (stream.publishing) return id;
  }
  return 0;
}

void ClientSession::SendStatus(uint32_t stream, const std::string& code, const std::string& level,
                               const std::string& description) {
  AmfValue information = AmfValue::Object({{"level", AmfValue::String(level)},
                                           {"code", AmfValue::String(code)},
                                           {"description", AmfValue::String(description)},
                                           {"clientid", AmfValue::Integer(id_)}});
  Send(rtmp::MakeCommandMessage({"onStatus", 0, std::nullopt, {information}}, kStatusChunkStream, stream));
  host_.Log(id_, "sent onStatus " + code + " stream " + std::to_string(stream));
}

void ClientSession::SendCall(const std::string& name, std::vector<AmfValue> arguments) {
  const std::string text = TypedText(arguments);
  Send(rtmp::MakeCommandMessage({name, 0, std::nullopt, std::move(arguments)}));
  host_.Log(id_, "sent " + name + " " + text);
}

void ClientSession::Perform(const Action& action) {
  if (phase_ != Phase::kRtmp) return;
  switch (action.kind) {
    case Action::Kind::kCall:
      SendCall(action.name, action.arguments);
      break;
    case Action::Kind::kStatus: {
      const uint32_t stream = PublishedStream();
      SendStatus(stream, action.name, action.level, action.name);
      break;
    }
    case Action::Kind::kClose:
      Close("closed by the script");
      break;
    case Action::Kind::kFreeze:
      // What is queued stays unsent and nothing more is read: the client's writes back up.
      phase_ = Phase::kFrozen;
      stream_->Freeze();
      host_.Log(id_, "frozen by the script");
      break;
  }
}

// --- writing ---------------------------------------------------------------------------------

void ClientSession::Send(const RtmpMessage& message) { Queue(encoder_.Encode(message)); }

void ClientSession::Queue(std::vector<uint8_t> bytes) {
  if (phase_ == Phase::kClosed || phase_ == Phase::kFrozen) return;
  // Only what follows S0+S1+S2 is encrypted; the handshake answer is queued before the ciphers exist.
  if (encrypt_) encrypt_(bytes.data(), bytes.size());
  writes_.push_back(std::move(bytes));
  if (!writing_) StartWrite();
}

void ClientSession::StartWrite() {
  if (phase_ == Phase::kFrozen) return;
  if (writes_.empty()) {
    if (drainAfterWrites_ && phase_ != Phase::kClosed) {
      // Our last answer is out: stop sending and let the client close, so that it reads it all.
      phase_ = Phase::kDrain;
      stream_->ShutdownSend();
    }
    return;
  }
  writing_ = true;
  stream_->AsyncWriteAll(writes_.front(), [self = shared_from_this()](const asio::error_code& error, size_t) {
    self->HandleWrite(error);
  });
}

void ClientSession::HandleWrite(const asio::error_code& error) {
  writing_ = false;
  if (phase_ == Phase::kClosed || phase_ == Phase::kFrozen) return;
  if (error) {
    Close("write failed: " + error.message());
    return;
  }
  writes_.pop_front();
  StartWrite();
}

}  // namespace qln::mediaserver
