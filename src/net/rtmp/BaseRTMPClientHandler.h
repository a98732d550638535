#pragma once
// The client side of one RTMP connection to the media server, over an RtmpSession.
//
// It keeps the connect parameters, the table of our calls waiting for an answer, the streams
// created on the connection and the count of video messages in flight; it sends "connect" once
// the handshake is done, answers the protocol-level messages itself (ping, window sizes, chunk
// size), completes waiting calls from "_result" / "_error", and runs every other server call
// through the owner's ServiceTable.
//
// How a connection comes about: the owner registers its handlers (exception handler, service
// table, stream-event dispatcher) and calls connect(); connect() stores the parameters and calls
// startConnector(), which the subclass implements: it opens a byte stream (TCP, TLS, tunnel) and
// hands it to Attach(), or reports a failure through handleException(). The session then calls
// the IRtmpSessionHooks below on its I/O thread.
//
//   owner                    handler                          server
//   connect(params, cb) ---> startConnector ... Attach(stream)
//                            connectionOpened: "connect" id 1 ------->
//                            cb.resultReceived  <------- "_result" 1 {code: ...Connect.Success}
//   createStream(cb)  -----> "createStream" id n ------------------->
//                            stream entry, cb   <------- "_result" n, 1
//   publish(1, name, "live") "publish" on chunk stream 4, stream 1 ->
//   service table "onStatus" <------------------ "onStatus" {code: NetStream.Publish.Start}
//   publishStreamData(1, v)  video on chunk stream 5, stream 1 ----->
//
// Thread safety: every public operation may be called from any thread. The handler's tables
// have their own lock; no lock is held while a result handler, the exception handler, a stream
// handler or a service handler runs.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/rtmp/NetStream.h"
#include "net/rtmp/PendingCall.h"
#include "net/rtmp/RtmpSession.h"
#include "net/rtmp/ServiceTable.h"
#include "net/rtmpcore/Command.h"
#include "net/transport/ByteStream.h"

namespace qln::rtmp {

class BaseRTMPClientHandler : public IRtmpSessionHooks,
                              public std::enable_shared_from_this<BaseRTMPClientHandler> {
 public:
  // Our own acknowledgement window and peer bandwidth; never changed, so every different
  // window the server announces is answered with its own value.
  static constexpr uint32_t kBytesReadWindow = 2500000;
  static constexpr uint32_t kBytesWrittenWindow = 2500000;
  // "connect" always has transaction id 1; later calls count on from 2.
  static constexpr int64_t kConnectTransactionId = 1;
  // Bytes of the answer to a SWF verification ping (all zero: we never verify).
  static constexpr size_t kSwfVerificationSize = 42;
  // Calls waiting for an answer. A server that leaves calls unanswered (a keep-alive every
  // 10 s) must not grow the table for the life of the connection: beyond this, the oldest is
  // no longer waited for (its callback is never called).
  static constexpr size_t kMaxWaitingCalls = 64;

  BaseRTMPClientHandler();
  ~BaseRTMPClientHandler() override;
  BaseRTMPClientHandler(const BaseRTMPClientHandler&) = delete;
  BaseRTMPClientHandler& operator=(const BaseRTMPClientHandler&) = delete;

  // --- set-up, before connect ---

  // The scheme shown in the connect log line ("rtmp" unless the subclass says otherwise).
  void setProtocol(std::string protocol);
  const std::string& protocol() const { return protocol_; }
  // Held weakly: the owner owns the handler, not the other way round.
  void setStreamEventDispatcher(std::weak_ptr<IEventDispatcher> dispatcher);
  void setExceptionHandler(std::weak_ptr<ClientExceptionHandler> handler);
  // The server's calls that this client accepts. Without a table every call fails with
  // MethodNotFound.
  void setServiceProvider(ServiceTable table);
  void setSwfVerification(bool on);
  bool isSwfVerification() const { return swfVerification_; }
  // The clock of ping answers, in milliseconds (the system clock unless a test sets one).
  void setClock(std::function<int64_t()> millis);

  // --- operations of the owner ---

  // Stores the parameters (adding "objectEncoding" 0 when missing, nothing else: the map goes
  // out as it is, as the "connect" command object) and calls startConnector. The outcome
  // arrives through connectCallback (the server's answer, or NotConnected) or the exception
  // handler (no session came about).
  void connect(const std::string& server, int32_t port, AmfValue connectionParams,
               PendingCallbackPtr connectCallback);
  void connect(const std::string& server, int32_t port, AmfValue connectionParams,
               PendingCallbackPtr connectCallback, std::vector<AmfValue> connectArguments);
  // The connect parameters as they go out (a map; null before connect).
  AmfValue getConnectionParams() const;

  // Sends one remote call on chunk stream 3. With a callback the call waits in the table for its
  // answer; without one the server's answer is ignored and nothing is kept. Without an open
  // session the callback gets NotConnected at once, on the caller's thread.
  void invoke(const std::string& method, PendingCallbackPtr callback);
  void invoke(const std::string& method, std::vector<AmfValue> params,
              PendingCallbackPtr callback);

  // "createStream"; when the server answers with a stream id, the stream's entry exists before
  // the callback runs. An answer that is not an integer makes no entry and does not reach the
  // callback (logged); a NotConnected completion does reach it, without a result.
  void createStream(PendingCallbackPtr callback);
  // "publish" [name, mode] on the stream's first chunk stream; the outcome arrives as the
  // stream's "onStatus". A handler, when given, receives the stream's "onStatus" calls.
  void publish(int32_t streamId, const std::string& name, const std::string& mode,
               std::shared_ptr<INetStreamEventHandler> handler);
  // Sends one audio, video or data message on the stream: its type, timestamp and payload are
  // kept, chunk stream and message stream are the stream's. Unknown streams drop the message.
  void publishStreamData(int32_t streamId, RtmpMessage message);
  // "publish" [false] on the stream's first chunk stream; the stream's entry stays.
  void unpublish(int32_t streamId);

  // Video messages of the stream handed to the session and not yet written, minus the streams
  // in use on the connection; 0 when that is not positive or the stream never sent video. So
  // with the one published stream, one message may be in flight while this is still 0: the
  // send queue hands over the next frame only at 0.
  int64_t getPendingVideoMessages(int32_t streamId) const;

  // The current session; null before the first one (kept after it closes).
  std::shared_ptr<RtmpSession> getConnection() const;
  // Calls of ours waiting for an answer (with a result callback).
  size_t waitingCallCount() const;
  bool hasStream(int32_t streamId) const;

  // The server finished its bandwidth check (its "onBWDone"; nobody reads the flag).
  void onBWDone(const AmfValue* params);
  bool bandwidthCheckDone() const { return bandwidthCheckDone_; }

  // Forgets the streams and closes the session. A subclass that owns a connector releases it
  // first and then calls this.
  virtual void disconnect();

  // A failure of the connection: passed to the exception handler.
  void handleException(std::exception_ptr cause);

  // Creates a session over an open byte stream with this handler as its hooks, and starts it.
  // The subclass calls it from startConnector once its stream is open; tests call it directly.
  std::shared_ptr<RtmpSession> Attach(std::shared_ptr<IByteStream> stream,
                                      std::unique_ptr<IClientHandshake> handshake,
                                      RtmpSession::Options options = RtmpSession::Options{});

  // --- IRtmpSessionHooks: called by the session on its I/O thread ---
  void setConnection(const std::shared_ptr<RtmpSession>& session) override;
  void connectionOpened(RtmpSession& session) override;
  void messageReceived(RtmpSession& session, const RtmpMessage& message) override;
  void messageSent(RtmpSession& session, const RtmpMessage& message) override;
  void connectionClosed(RtmpSession& session) override;
  void handleException(RtmpSession& session, std::exception_ptr cause) override;

 protected:
  // Opens the transport to server:port and calls Attach with it, or reports the failure through
  // handleException. Runs on the caller of connect.
  virtual void startConnector(const std::string& server, int32_t port) = 0;
  // The server's bandwidth check; answered with an empty result.
  virtual void onBWCheck(const AmfValue* params);
  // How disconnect closes the session: at once here.
  virtual void closeSession(RtmpSession& session) { session.Close(); }

 private:
  friend class CreateStreamCallBack;
  struct WaitingCall {
    PendingCall call;
    PendingCallbackPtr callback;
  };

  // Sends a call of ours (registering it when it has a callback) or completes it as
  // NotConnected.
  void sendCall(PendingCall call, PendingCallbackPtr callback, uint32_t chunkStreamId,
                uint32_t streamId, std::optional<AmfValue> commandObject = std::nullopt);
  void completeCall(PendingCall call, const PendingCallbackPtr& callback);
  void write(RtmpMessage message);
  std::shared_ptr<RtmpSession> openSession() const;
  // Makes the entry of a stream the server has just created.
  void registerStream(int32_t streamId);

  // Received messages by type.
  void onChunkSize(RtmpSession& session, const RtmpMessage& message);
  void onPing(const RtmpMessage& message);
  void onServerBandwidth(const RtmpMessage& message);
  void onClientBandwidth(const RtmpMessage& message);
  void onInvoke(const RtmpMessage& message, bool isCommand);
  void onStreamMessage(const RtmpMessage& message);
  void onAnswer(const Command& command);
  void onStatus(const RtmpMessage& message, const Command& command);
  // Runs a server's call through the service table (none: every call fails).
  void runService(PendingCall& call, const ServiceTable* table);
  void answerServerCall(const RtmpMessage& message, const PendingCall& call);

  std::string protocol_ = "rtmp";
  std::atomic<bool> swfVerification_{false};
  std::atomic<bool> bandwidthCheckDone_{false};

  mutable std::mutex mutex_;
  // Under mutex_:
  AmfValue connectionParams_;
  std::vector<AmfValue> connectArguments_;
  PendingCallbackPtr connectCallback_;
  std::shared_ptr<const ServiceTable> serviceProvider_;
  std::weak_ptr<ClientExceptionHandler> exceptionHandler_;
  std::weak_ptr<IEventDispatcher> streamEventDispatcher_;
  std::function<int64_t()> clock_;
  std::shared_ptr<RtmpSession> conn_;
  bool closed_ = true;  // no session yet, or the current one has closed
  int64_t lastTransactionId_ = kConnectTransactionId;
  std::map<int64_t, WaitingCall> waitingCalls_;
  std::map<int32_t, NetStreamPrivateData> streamDataMap_;
  int64_t streamsInUse_ = 0;  // streams registered on the connection; never lowered
  std::map<int32_t, int64_t> videoInFlight_;  // per stream id
};

}  // namespace qln::rtmp
