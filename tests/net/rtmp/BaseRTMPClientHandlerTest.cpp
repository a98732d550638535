// The client handler against a scripted server on the other end of a socket pair.
#include <gtest/gtest.h>

#include <algorithm>

#include <asio/local/connect_pair.hpp>

#include "SessionTestKit.h"
#include "net/rtmp/BaseRTMPClientHandler.h"
#include "support/fakes/WaitUntil.h"

namespace qln::rtmp {
namespace {

using test::LocalSocket;
using test::ServerEnd;

// A handler whose connector is the test's socket pair.
class LoopbackHandler final : public BaseRTMPClientHandler {
 public:
  // Run by startConnector; while it is empty, connecting attaches nothing.
  std::function<void()> connector;
  int connectorCalls = 0;

 protected:
  // The host and port are ignored, since the socket pair needs no address. The tests use their
  // server end as soon as connect() has returned, so this must have run by then.
  void startConnector(const std::string&, int32_t) override {
    ++connectorCalls;
    if (connector) connector();
  }
};

// Collects completed calls; tests wait for them. The callback shares the state: it may still be
// notifying after the test's wait returned and a local Results went out of scope.
class Results {
 public:
  PendingCallbackPtr Callback() {
    // The lambda copies the shared pointer and does not capture `this`, so each callback keeps the
    // state alive by itself.
    return MakePendingCallback([state = state_](const PendingCall& call) {
      {
        std::lock_guard lock(state->mutex);
        state->calls.push_back(call);
      }
      state->changed.notify_all();
    });
  }
  // The n-th completed call (waits for it).
  std::optional<PendingCall> At(size_t n) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return state_->calls.size() > n; })) {
      return std::nullopt;
    }
    return state_->calls[n];
  }
  // Doesn't wait, so it proves that nothing more completed only after something else has shown
  // that the handler got that far.
  size_t size() {
    std::lock_guard lock(state_->mutex);
    return state_->calls.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PendingCall> calls;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Something that happened on the handler's I/O thread, seen from the test thread.
class Flag {
 public:
  // Data written before Set is visible to a thread whose WaitFor saw it, because both go through
  // the mutex. Tests rely on this for plain variables filled in on the I/O thread.
  void Set() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // The count is not reset, so WaitFor(2) means two calls of Set since construction and returns at
  // once if they have already happened. False after ten seconds.
  bool WaitFor(int n = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A missing value or a missing "code" gives an empty string, so a comparison fails with a message
// instead of crashing the test.
std::string Code(const AmfValue* value) {
  return value && value->get("code") ? value->get("code")->asString() : "";
}

// The defaults address the connection as a whole; a command for a stream needs its own chunk
// stream and stream id.
RtmpMessage ServerCommand(const Command& command, uint32_t csid = 3, uint32_t streamId = 0) {
  return MakeCommandMessage(command, csid, streamId);
}

// Gives each test a handler and the means to play its server from the test thread: read a message,
// check it, send an answer. Connect has to come first, then CreateStream1 where a stream is
// needed. The handler works on the thread of io_, so its effects are visible to the test only
// after a wait, such as Results::At or the next message that the server reads.
class BaseRTMPClientHandlerTest : public ::testing::Test {
 protected:
  // This only installs the connector: server_ stays null until the handler connects.
  void SetUp() override {
    UseSocketPair(*handler_, server_);
  }

  // The handler's connector attaches it to one end of a socket pair; `server` gets the other.
  void UseSocketPair(LoopbackHandler& handler, std::unique_ptr<ServerEnd>& server) {
    // The connector is stored in the handler and refers to it by reference, because a shared
    // pointer would keep the handler alive for good. Both the handler and the server pointer must
    // therefore outlive the connecting.
    handler.connector = [this, &handler, &server] {
      LocalSocket client(io_.io);
      LocalSocket serverSocket(serverIo_);
      asio::local::connect_pair(client, serverSocket);
      // The server end is in place before Attach hands the handler its own end.
      server = std::make_unique<ServerEnd>(std::move(serverSocket));
      handler.Attach(std::make_shared<SocketByteStream<LocalSocket>>(std::move(client)),
                     std::make_unique<test::StandInHandshake>());
    };
  }
  // Runs for tests that never connected and for those whose session is already closed too, so
  // disconnect() has to accept both.
  void TearDown() override { handler_->disconnect(); }

  // Connects and answers "connect" with success; returns the "connect" command as sent.
  Command Connect(AmfValue params = AmfValue::Object({{"app", AmfValue::String("live")}})) {
    handler_->connect("server", 1935, std::move(params), connectResults_.Callback());
    // The handshake comes first on the wire; until it is done there is no "connect" command to
    // read.
    server_->Handshake();
    const RtmpMessage message = server_->NextMessage();
    EXPECT_EQ(message.chunkStreamId, 3u);
    Command connect = DecodeCommand(message.payload);
    // The answer can use a fixed 1 because "connect" is the first call of a session and carries
    // that transaction id.
    server_->SendMessages({ServerCommand(MakeResultAnswer(
        1, MakeStatus("status", "NetConnection.Connect.Success", "Connection succeeded.")))});
    // Waiting here means that the session is open once Connect returns, so tests can invoke at
    // once. The results are not cleared between calls: a second Connect in one test would get the
    // first answer back immediately.
    const auto answered = connectResults_.At(0);
    EXPECT_TRUE(answered);
    if (answered) {
      EXPECT_EQ(Code(answered->result ? &*answered->result : nullptr),
                "NetConnection.Connect.Success");
    }
    return connect;
  }

  // Creates stream 1; returns the transaction id the server saw.
  void CreateStream1() {
    Results created;
    handler_->createStream(created.Callback());
    const Command request = DecodeCommand(server_->NextMessage().payload);
    ASSERT_EQ(request.name, "createStream");
    server_->SendMessages({ServerCommand(MakeResultAnswer(request.transactionId, AmfValue::Integer(1)))});
    // The stream is registered before the callback runs, so after this wait it can be used.
    ASSERT_TRUE(created.At(0));
  }

  // Members are destroyed in reverse order, so the server end and the fixture's share of the
  // handler go before the two contexts that their sockets belong to.
  test::IoThread io_;
  asio::io_context serverIo_;
  std::shared_ptr<LoopbackHandler> handler_ = std::make_shared<LoopbackHandler>();
  std::unique_ptr<ServerEnd> server_;
  Results connectResults_;
};

// The caller's map goes out as it is, except that "objectEncoding" 0 is added when the caller gave
// none; a caller's own 3 is kept. Each case has its own handler and server, so the transaction id
// starts at 1 again.
TEST_F(BaseRTMPClientHandlerTest, ConnectCarriesExactlyTheCallersMap) {
  struct Case {
    AmfValue params;
    AmfValue expected;
  };
  const AmfValue app = AmfValue::String("room/1");
  const Case cases[] = {
      {AmfValue::Object({{"app", app}, {"corvelUserId", AmfValue::String("-1")}}),
       AmfValue::Object({{"app", app},
                         {"corvelUserId", AmfValue::String("-1")},
                         {"objectEncoding", AmfValue::Integer(0)}})},
      {AmfValue::Object({{"objectEncoding", AmfValue::Integer(3)}, {"app", app}}),
       AmfValue::Object({{"objectEncoding", AmfValue::Integer(3)}, {"app", app}})},
  };
  for (const auto& c : cases) {
    auto handler = std::make_shared<LoopbackHandler>();
    std::unique_ptr<ServerEnd> server;
    UseSocketPair(*handler, server);
    handler->connect("server", 1935, c.params, nullptr);
    // The count shows that connect() ran the connector once and didn't try again.
    EXPECT_EQ(handler->connectorCalls, 1);
    server->Handshake();
    const RtmpMessage message = server->NextMessage();
    EXPECT_EQ(message.chunkStreamId, 3u);
    EXPECT_EQ(message.streamId, 0u);
    const Command connect = DecodeCommand(message.payload);
    EXPECT_EQ(connect.name, "connect");
    EXPECT_EQ(connect.id(), 1);
    ASSERT_TRUE(connect.commandObject);
    EXPECT_EQ(*connect.commandObject, c.expected) << connect.commandObject->ToString();
    EXPECT_TRUE(connect.arguments.empty());
    // A connect without a callback waits for nothing.
    EXPECT_EQ(handler->waitingCallCount(), 0u);
    // TearDown only disconnects the fixture's own handler, so this one is closed here.
    handler->disconnect();
  }
}

// Ids go on from the 1 of "connect", so the three calls get 2, 3 and 4. The call without a
// callback uses up an id but isn't kept, which leaves two waiting. Answers are matched by id and
// may come in any order.
TEST_F(BaseRTMPClientHandlerTest, AnswersCompleteWaitingCallsAndCallsWithoutCallbackKeepNoEntry) {
  Connect();
  EXPECT_EQ(handler_->waitingCallCount(), 0u);

  Results results;
  handler_->invoke("GetServerVersion", results.Callback());
  handler_->invoke("RequestAuthorization", nullptr);
  handler_->invoke("StartEvent", {AmfValue::Integer(800), AmfValue::Integer(600)},
                   results.Callback());
  const Command version = DecodeCommand(server_->NextMessage().payload);
  const Command authorization = DecodeCommand(server_->NextMessage().payload);
  const Command start = DecodeCommand(server_->NextMessage().payload);
  EXPECT_EQ(version.id(), 2);
  EXPECT_EQ(authorization.id(), 3);
  EXPECT_EQ(start.id(), 4);
  // Calls other than "connect" have no command object; their values travel as arguments.
  EXPECT_FALSE(start.commandObject);
  EXPECT_EQ(start.arguments, (std::vector<AmfValue>{AmfValue::Integer(800), AmfValue::Integer(600)}));
  EXPECT_EQ(handler_->waitingCallCount(), 2u);

  // The answer to the call without a callback finds nothing; "_error" completes like "_result".
  server_->SendMessages({
      ServerCommand(MakeResultAnswer(3, AmfValue::Integer(0))),
      ServerCommand(MakeErrorAnswer(4, MakeStatus("error", "NetConnection.Call.Failed", "no"))),
      ServerCommand(MakeResultAnswer(2, AmfValue::String("9.5.0.0"))),
  });
  // Results come in the order of the answers, not of the calls: the answer to id 4 was sent before
  // the one to id 2.
  const auto first = results.At(0);
  const auto second = results.At(1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->method, "StartEvent");
  // The status doesn't tell "_error" from "_result", so a caller has to look at the code inside
  // the result.
  EXPECT_EQ(first->status, CallStatus::SuccessResult);
  EXPECT_EQ(Code(&*first->result), "NetConnection.Call.Failed");
  EXPECT_EQ(second->method, "GetServerVersion");
  EXPECT_EQ(second->result, AmfValue::String("9.5.0.0"));
  // This is checked right after the last callback, so an entry has to be removed before its
  // callback runs.
  EXPECT_EQ(handler_->waitingCallCount(), 0u);
  EXPECT_EQ(results.size(), 2u);
}

// Six calls more than the bound are sent, so the six oldest lose their entries. Their callbacks
// are not run at that moment: the single result at the end shows it.
TEST_F(BaseRTMPClientHandlerTest, UnansweredCallsAreForgottenOldestFirstBeyondTheBound) {
  Connect();
  Results results;
  const size_t sent = BaseRTMPClientHandler::kMaxWaitingCalls + 6;
  std::vector<Command> requests;
  for (size_t i = 0; i < sent; ++i) {
    handler_->invoke("KeepAlivePlugin", results.Callback());
    // Reading each request at once yields its transaction id and keeps the socket from filling up.
    requests.push_back(DecodeCommand(server_->NextMessage().payload));
  }
  EXPECT_EQ(handler_->waitingCallCount(), BaseRTMPClientHandler::kMaxWaitingCalls);
  // The first is forgotten: its late answer completes nothing; the last still completes.
  server_->SendMessages({ServerCommand(MakeResultAnswer(requests.front().transactionId,
                                                        AmfValue::Boolean(true))),
                         ServerCommand(MakeResultAnswer(requests.back().transactionId,
                                                        AmfValue::Boolean(true)))});
  // The late answer was sent ahead of this one, so it has been handled by the time this one
  // completes.
  const auto completed = results.At(0);
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->transactionId, requests.back().id());
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(handler_->waitingCallCount(), BaseRTMPClientHandler::kMaxWaitingCalls - 1);
}

TEST_F(BaseRTMPClientHandlerTest, CallsWithoutAnOpenSessionCompleteAsNotConnected) {
  // Before any session: at once, on this thread.
  Results before;
  // The callback runs inside invoke, which is why the size can be checked without waiting.
  handler_->invoke("KeepAlivePlugin", before.Callback());
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before.At(0)->status, CallStatus::NotConnected);
  handler_->invoke("KeepAlivePlugin", nullptr);  // nobody to tell

  // Waiting when the session closes: completed by the close.
  Connect();
  Results waiting;
  handler_->invoke("StopEvent", waiting.Callback());
  // Reading the request proves that the call was sent and is waiting before the server hangs up.
  EXPECT_EQ(DecodeCommand(server_->NextMessage().payload).name, "StopEvent");
  // The handler learns of this on its I/O thread, so the test has to wait for the result.
  server_->socket().close();
  const auto closed = waiting.At(0);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, CallStatus::NotConnected);
  EXPECT_EQ(handler_->waitingCallCount(), 0u);

  // After the close: at once again.
  Results after;
  handler_->invoke("KeepAlivePlugin", after.Callback());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.At(0)->status, CallStatus::NotConnected);
  EXPECT_EQ(handler_->waitingCallCount(), 0u);
}

TEST_F(BaseRTMPClientHandlerTest, CreateStreamPublishAndUnpublishUseTheStreamsChunkStream) {
  Connect();
  Results created;
  // Set on the I/O thread and read here after created.At(0), whose mutex orders the two.
  bool entryBeforeCallback = false;
  handler_->createStream(MakePendingCallback([&](const PendingCall& call) {
    // Asked inside the callback, because that is where a caller may start to publish. A check
    // after the wait couldn't tell whether the stream was there in time.
    entryBeforeCallback = handler_->hasStream(1);
    created.Callback()->resultReceived(call);
  }));
  const Command request = DecodeCommand(server_->NextMessage().payload);
  EXPECT_EQ(request.name, "createStream");
  EXPECT_TRUE(request.arguments.empty());
  server_->SendMessages({ServerCommand(MakeResultAnswer(request.transactionId, AmfValue::Integer(1)))});
  const auto answer = created.At(0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, AmfValue::Integer(1));
  EXPECT_TRUE(entryBeforeCallback);

  // Nothing goes out for a stream the server never created.
  RtmpMessage video;
  video.typeId = static_cast<uint8_t>(MessageType::Video);
  video.payload = {0x16, 1, 2, 3};
  // Stream 2 doesn't exist, so the frame is dropped. The next message that the server reads is the
  // "publish" command, which shows that nothing was sent for it.
  handler_->publishStreamData(2, video);

  handler_->publish(1, "screen", "live", nullptr);
  const RtmpMessage publish = server_->NextMessage();
  // Stream 1 sends its commands on chunk stream 4 and its video on 5, apart from the 3 of the
  // connection.
  EXPECT_EQ(publish.chunkStreamId, 4u);
  EXPECT_EQ(publish.streamId, 1u);
  const Command publishCommand = DecodeCommand(publish.payload);
  EXPECT_EQ(publishCommand.name, "publish");
  EXPECT_EQ(publishCommand.arguments,
            (std::vector<AmfValue>{AmfValue::String("screen"), AmfValue::String("live")}));

  video.timestamp = 40;
  handler_->publishStreamData(1, video);
  const RtmpMessage sent = server_->NextMessage();
  EXPECT_TRUE(sent.is(MessageType::Video));
  // The frame was handed over without a stream or chunk stream; the handler fills in both and
  // leaves the timestamp and payload alone.
  EXPECT_EQ(sent.streamId, 1u);
  EXPECT_EQ(sent.chunkStreamId, 5u);
  EXPECT_EQ(sent.timestamp, 40u);
  EXPECT_EQ(sent.payload, video.payload);

  // Unpublishing is sent as "publish" with the argument false. The stream itself stays and could
  // be published again.
  handler_->unpublish(1);
  const RtmpMessage unpublish = server_->NextMessage();
  EXPECT_EQ(unpublish.chunkStreamId, 4u);
  const Command unpublishCommand = DecodeCommand(unpublish.payload);
  EXPECT_EQ(unpublishCommand.name, "publish");
  EXPECT_EQ(unpublishCommand.arguments, (std::vector<AmfValue>{AmfValue::Boolean(false)}));
  EXPECT_TRUE(handler_->hasStream(1));
  EXPECT_EQ(handler_->waitingCallCount(), 0u);
}

TEST_F(BaseRTMPClientHandlerTest, CreateStreamAnswerThatIsNoStreamIdMakesNothing) {
  Connect();
  Results created;
  handler_->createStream(created.Callback());
  const Command request = DecodeCommand(server_->NextMessage().payload);
  // 1.5 is no whole number and so no stream id.
  server_->SendMessages({ServerCommand(MakeResultAnswer(request.transactionId, AmfValue::Number(1.5)))});
  // A later call's answer shows the first one has been handled.
  Results later;
  handler_->invoke("GetServerVersion", later.Callback());
  const Command version = DecodeCommand(server_->NextMessage().payload);
  server_->SendMessages({ServerCommand(MakeResultAnswer(version.transactionId, AmfValue::Null()))});
  ASSERT_TRUE(later.At(0));
  // An answer of null has its own status, which tells it from an answer with a value.
  EXPECT_EQ(later.At(0)->status, CallStatus::SuccessNull);
  // The callback is not run for an answer that can't be used, and no stream is registered.
  EXPECT_EQ(created.size(), 0u);
  EXPECT_FALSE(handler_->hasStream(1));
}

class StatusHandler final : public INetStreamEventHandler {
 public:
  void onStreamEvent(const Command& event) override {
    // The code is written before Set, so a test that waits on `seen` can read it without a lock of
    // its own.
    code = Code(event.argument(0));
    seen.Set();
  }
  std::string code;
  Flag seen;
};

// Registers a call that works, one that throws and one for a stream, then sends names one by one
// and checks the answers. A call that was found and ran gets "_result" with null; an unknown name
// or an exception gets "_error". "onStatus" gets no answer at all, which can't be seen directly,
// so each call is followed by a marker that does get one.
TEST_F(BaseRTMPClientHandlerTest, ServerCallsRunOnlyThroughTheServiceTable) {
  Flag mouse;
  Flag status;
  std::vector<AmfValue> mouseArguments;
  ServiceTable table;
  table.Add("RdcMouseEvent", [&](const std::vector<AmfValue>& args) {
    mouseArguments = args;
    mouse.Set();
  });
  table.Add("onStatus", [&](const std::vector<AmfValue>&) { status.Set(); });
  // The exception has to end as an "_error" answer and must not take the session down: the case
  // after it uses the same connection.
  table.Add("CloseApp", [](const std::vector<AmfValue>&) { throw std::runtime_error("boom"); });
  handler_->setServiceProvider(std::move(table));
  Connect();
  CreateStream1();
  auto streamHandler = std::make_shared<StatusHandler>();
  handler_->publish(1, "screen", "live", streamHandler);
  // Left unread, this command would be taken for the first answer in the loop.
  server_->NextMessage();  // publish

  struct Case {
    std::string name;
    bool answered;
    std::string answer;  // "_result" or "_error"
  };
  const Case cases[] = {
      {"RdcMouseEvent", true, "_result"},
      {"rdcmouseevent", true, "_error"},   // letter case counts: not in the table
      {"getServerVersion", true, "_error"},  // anything outside the table
      {"CloseApp", true, "_error"},        // the handler raised
      {"onStatus", false, ""},
  };
  const AmfValue mouseMap = AmfValue::Object({{"x", AmfValue::Integer(10)}});
  // The first case uses id 41 and its marker 1041, so an answer tells which of the two it belongs
  // to.
  double id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id += 1;
    // The status is addressed to stream 1, where publish registered the stream handler.
    const uint32_t csid = c.name == "onStatus" ? 5 : 3;
    const uint32_t streamId = c.name == "onStatus" ? 1 : 0;
    const AmfValue argument = c.name == "onStatus"
                                  ? MakeStatus("status", "NetStream.Publish.Start", "started")
                                  : mouseMap;
    server_->SendMessages({ServerCommand(MakeRequest(c.name, id, {argument}), csid, streamId),
                           // A marker whose answer shows whether the call above had one.
                           ServerCommand(MakeRequest("marker", 1000 + id, {}))});
    // Either the answer to the call or, if it had none, the answer to the marker.
    const Command first = DecodeCommand(server_->NextMessage().payload);
    if (c.answered) {
      EXPECT_EQ(first.name, c.answer);
      // An answer repeats the server's own id, which is independent of the ids that the handler
      // gives to its calls.
      EXPECT_EQ(first.transactionId, id);
      EXPECT_FALSE(first.commandObject);
      ASSERT_EQ(first.arguments.size(), 1u);
      if (c.answer == "_result") {
        EXPECT_TRUE(first.arguments[0].isNull());
      } else {
        EXPECT_EQ(Code(&first.arguments[0]), "NetConnection.Call.Failed");
      }
      const Command marker = DecodeCommand(server_->NextMessage().payload);
      EXPECT_EQ(marker.transactionId, 1000 + id);
    } else {
      EXPECT_EQ(first.transactionId, 1000 + id);  // the marker's answer comes first
    }
  }
  ASSERT_TRUE(mouse.WaitFor());
  // Exactly one: the name in lower case didn't reach this handler.
  EXPECT_EQ(mouse.count(), 1);
  EXPECT_EQ(mouseArguments, (std::vector<AmfValue>{mouseMap}));
  // "onStatus" reaches the stream's handler and then the table.
  ASSERT_TRUE(streamHandler->seen.WaitFor());
  EXPECT_EQ(streamHandler->code, "NetStream.Publish.Start");
  ASSERT_TRUE(status.WaitFor());
}

// A handler that was given no table treats a server call like an unknown name, so the server still
// gets an answer.
TEST_F(BaseRTMPClientHandlerTest, WithoutServiceTableEveryServerCallFails) {
  Connect();
  server_->SendMessages({ServerCommand(MakeRequest("RdcMouseEvent", 7, {}))});
  const Command answer = DecodeCommand(server_->NextMessage().payload);
  EXPECT_EQ(answer.name, "_error");
  EXPECT_EQ(answer.transactionId, 7);
}

TEST_F(BaseRTMPClientHandlerTest, PingsAndWindowSizesAreAnswered) {
  // The clock has a bit above the lower 32, so an answer that didn't cut it would show. It is
  // replaced before the session starts.
  handler_->setClock([] { return int64_t{0x100000042}; });
  Connect();
  const uint32_t serverTime[] = {12345};
  RtmpMessage largeWindow = MakeWindowAckSize(1000000);
  largeWindow.chunkStreamId = 2;
  // Seven messages lead to five answers, because the two that repeat the handler's own window
  // sizes are passed over. The answers are read strictly in order, so an extra or a missing one
  // would upset the checks after it.
  server_->SendMessages({
      MakeUserControl(UserControlEvent::PingRequest, serverTime),
      MakeWindowAckSize(BaseRTMPClientHandler::kBytesReadWindow),  // ours: no answer
      largeWindow,
      largeWindow,  // answered each time
      MakeSetPeerBandwidth(BaseRTMPClientHandler::kBytesWrittenWindow, BandwidthLimit::Dynamic),
      MakeSetPeerBandwidth(3000000, BandwidthLimit::Hard),
      MakeUserControl(UserControlEvent::SwfVerifyRequest, {}),
  });
  const RtmpMessage pong = server_->NextMessage();
  const UserControl ping = ParseUserControl(pong);
  EXPECT_EQ(ping.eventType, static_cast<uint16_t>(UserControlEvent::PingResponse));
  EXPECT_EQ(ping.value(0), 0x42u);  // our clock cut to 32 bits, not the server's time
  // A window size is answered with a peer bandwidth of the same size, once for each of the two
  // equal messages.
  for (int i = 0; i < 2; ++i) {
    const RtmpMessage bandwidth = server_->NextMessage();
    ASSERT_TRUE(bandwidth.is(MessageType::SetPeerBandwidth));
    EXPECT_EQ(ParseSetPeerBandwidth(bandwidth).size, 1000000u);
    EXPECT_EQ(ParseSetPeerBandwidth(bandwidth).limitType, 2);
  }
  // A peer bandwidth is answered the other way round, with a window size: 3000000 comes back.
  const RtmpMessage window = server_->NextMessage();
  ASSERT_TRUE(window.is(MessageType::WindowAckSize));
  EXPECT_EQ(ParseU32Payload(window), 3000000u);
  const RtmpMessage swf = server_->NextMessage();
  ASSERT_TRUE(swf.is(MessageType::UserControl));
  // Comparing the whole payload fixes its length as well as its contents.
  EXPECT_EQ(swf.payload, (Bytes{0, 27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(BaseRTMPClientHandlerTest, ServerChunkSizeIsAnnouncedAndUsedForWriting) {
  Connect();
  // The handler takes over the server's chunk size for its own writing and has to announce it
  // before it sends a longer chunk, or the reader would split the data in the wrong places.
  server_->SendMessages({MakeSetChunkSize(4096)});
  const RtmpMessage announced = server_->NextMessage();
  ASSERT_TRUE(announced.is(MessageType::SetChunkSize));
  EXPECT_EQ(ParseU32Payload(announced), 4096u);
  // Longer than RTMP's default chunk of 128 bytes and shorter than 4096: with the old size the
  // text would be cut, with the new one it fits.
  const std::string text(1000, 'x');
  handler_->invoke("StartEvent", {AmfValue::String(text)}, nullptr);
  const RtmpMessage start = server_->NextMessage();
  EXPECT_EQ(DecodeCommand(start.payload).name, "StartEvent");
  // In one chunk: the text is not cut by continuation headers.
  EXPECT_NE(std::search(server_->raw.begin(), server_->raw.end(), text.begin(), text.end()),
            server_->raw.end());
}

// The count is the video frames handed over but not yet written, less the streams in use. With one
// stream, one frame gives 1 - 1 = 0 and a second gives 2 - 1 = 1, so a single frame on its way is
// not seen as a backlog.
TEST_F(BaseRTMPClientHandlerTest, PendingVideoCountsFramesInFlightMinusStreamsInUse) {
  Connect();
  CreateStream1();
  EXPECT_EQ(handler_->getPendingVideoMessages(1), 0);  // no video yet

  // Frames far larger than the socket's buffer stay in flight while the server reads nothing.
  RtmpMessage frame;
  frame.typeId = static_cast<uint8_t>(MessageType::Video);
  // At 4 MiB a frame can't be taken up by the socket while nobody reads, so the counts below don't
  // depend on timing.
  frame.payload = test::Pattern(4 * 1024 * 1024, 9);
  handler_->publishStreamData(1, frame);
  EXPECT_EQ(handler_->getPendingVideoMessages(1), 0);  // one in flight, one stream in use
  handler_->publishStreamData(1, frame);
  EXPECT_EQ(handler_->getPendingVideoMessages(1), 1);
  EXPECT_EQ(handler_->getPendingVideoMessages(2), 0);  // a stream without video

  // Reading the frames is what lets the handler finish its writes.
  EXPECT_EQ(server_->NextMessage().payload.size(), frame.payload.size());
  EXPECT_EQ(server_->NextMessage().payload.size(), frame.payload.size());
  // Both reported written: nothing pending.
  EXPECT_TRUE(qln::test::WaitUntil([&] { return handler_->getPendingVideoMessages(1) == 0; }, std::chrono::seconds(10)));
}

TEST_F(BaseRTMPClientHandlerTest, AFrameTooLongForRtmpIsDroppedWithoutCountingInFlight) {
  Connect();
  CreateStream1();
  RtmpMessage huge;
  huge.typeId = static_cast<uint8_t>(MessageType::Video);
  // One byte more than an RTMP message can carry.
  huge.payload.assign(kMaxMessageLength + 1, 0);
  handler_->publishStreamData(1, huge);
  // Two are needed: if they were counted, one would still give 1 - 1 = 0, while two would give 1.
  handler_->publishStreamData(1, huge);
  EXPECT_EQ(handler_->getPendingVideoMessages(1), 0);  // nothing holds the send queue back

  RtmpMessage frame;
  frame.typeId = static_cast<uint8_t>(MessageType::Video);
  frame.payload = test::Pattern(100, 3);
  handler_->publishStreamData(1, frame);
  // The first thing that the server reads is the small frame, so nothing of the long ones was sent
  // and the session still works.
  EXPECT_EQ(server_->NextMessage().payload, frame.payload);
}

}  // namespace
}  // namespace qln::rtmp
