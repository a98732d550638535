// The connection against a scripted server on the other end of a socket pair: the client
// factory hands out client handlers whose connector is the test's socket pair, or fails.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <limits>
#include <future>
#include <mutex>
#include <thread>

#include <asio/local/connect_pair.hpp>

#include "model/RdEvent.h"
#include "net/NetConnection.h"
#include "net/RecordingListener.h"
#include "net/ReleaseConnection.h"
#include "net/rtmp/BaseRTMPClientHandler.h"
#include "net/rtmp/SessionTestKit.h"
#include "settings/Version.h"
#include "support/fakes/CapturedLog.h"
#include "support/fakes/FakeCaptureGeometry.h"
#include "support/fakes/FakeTimerService.h"
#include "support/fakes/WaitUntil.h"
#include "tools/PropertyStore.h"

namespace qln {
namespace {

using rtmp::AmfValue;
using rtmp::Command;
using rtmp::test::LocalSocket;
using rtmp::test::ServerEnd;
using namespace std::chrono_literals;

// A client whose connector is the fixture's: a socket pair, or a failure.
class LoopbackClient final : public rtmp::BaseRTMPClientHandler {
 public:
  // Factory() sets this before it hands the client out, because startConnector() calls it without
  // a check and an empty std::function would throw std::bad_function_call. It gets the client
  // itself, so it can attach a stream to it or fail it.
  std::function<void(LoopbackClient&)> connector;
  // Atomic because the connection may disconnect a client on its network thread while the test
  // thread reads the count.
  std::atomic<int> disconnects{0};
  // Counts the call, then passes it on to the base class, so the real closing still takes place
  // and a test can tell whether a failed attempt was closed.
  void disconnect() override {
    ++disconnects;
    BaseRTMPClientHandler::disconnect();
  }

 protected:
  // Drops the server and port, so the media.example of MakeOptions() is never looked up. The
  // address shows up just in the tcUrl of the connect command.
  void startConnector(const std::string&, int32_t) override { connector(*this); }
};

class NetConnectionTest : public ::testing::Test {
 protected:
  // Releases the connection before the timers it uses are cleared. connection_ is still empty here
  // when Make() threw. proxyActive lives in the static PropertyStore, so left set it would switch
  // on the proxy retry in later tests of this process.
  void TearDown() override {
    test::ReleaseConnection(connection_);
    timers_->Clear();
    PropertyStore::Remove("proxyActive");
  }

  // The clients the factory made, with the transport and proxy flag asked for.
  struct Made {
    // The label of the factory slot that was called, such as "tls" for the protocol rtmps, and not
    // the protocol's own name.
    std::string transport;
    bool useProxy;
    std::shared_ptr<LoopbackClient> client;
  };

  // The position in the returned list decides which transport a maker stands for: plain, TLS,
  // encrypted, tunnelled. The makers differ just in the label they record, so a test sees which
  // slot the connection picked while each client runs over the same kind of socket pair.
  rtmp::ClientFactory Factory() {
    auto make = [this](std::string transport) {
      // The label is captured by copy because the parameter of make is gone once the maker is
      // returned. The fixture is captured by pointer, so it has to outlive the factory and its
      // clients.
      return [this, transport](bool useProxy) -> std::shared_ptr<rtmp::BaseRTMPClientHandler> {
        auto client = std::make_shared<LoopbackClient>();
        client->connector = [this](LoopbackClient& c) { Connector(c); };
        // The connection can ask for a client from its network thread, for the proxy retry, while
        // the test thread copies made_.
        std::lock_guard lock(mutex_);
        made_.push_back({transport, useProxy, client});
        return client;
      };
    };
    return {make("plain"), make("tls"), make("encrypted"), make("tunnelled")};
  }

  // Attaches a client to a new socket pair, or fails it when a failure is queued.
  void Connector(LoopbackClient& client) {
    bool fail = false;
    {
      // The lock ends with this block. mutex_ is not recursive, and both ways on may need it
      // again: a success locks it to queue the server end, and a failure can lead to a retry that
      // calls the factory.
      std::lock_guard lock(mutex_);
      // One entry is used up by each connect attempt, in order. With {true, true} the first two
      // attempts fail and a third would connect, since an empty queue means success.
      if (!failures_.empty()) {
        fail = failures_.front();
        failures_.pop_front();
      }
    }
    if (fail) {
      client.handleException(std::make_exception_ptr(std::runtime_error("Connection refused")));
      return;
    }
    LocalSocket clientSocket(io_.io);
    LocalSocket serverSocket(serverIo_);
    // Both ends are connected when this returns, without an address or a listening socket. The
    // client's end belongs to io_ and the server's to serverIo_.
    asio::local::connect_pair(clientSocket, serverSocket);
    auto server = std::make_shared<ServerEnd>(std::move(serverSocket));
    // The client gets its stream before the server end is queued below, so a test that has its
    // server from NextServer() can rely on the client being attached.
    client.Attach(std::make_shared<rtmp::SocketByteStream<LocalSocket>>(std::move(clientSocket)),
                  std::make_unique<rtmp::test::StandInHandshake>());
    // Notified under the lock: once the test has its server it may end and take this fixture
    // with it while the connection's thread is still here.
    std::lock_guard lock(mutex_);
    servers_.push_back(std::move(server));
    changed_.notify_all();
  }

  // The server end of the next connect attempt.
  std::shared_ptr<ServerEnd> NextServer() {
    // Returns at once when an attempt is already queued, otherwise waits up to 10 seconds, giving
    // up the lock meanwhile so that Connector() can add one. The queue is checked again after the
    // wait, so a time-out gives null, which the caller has to test for.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return !servers_.empty(); });
    if (servers_.empty()) return nullptr;
    auto server = servers_.front();
    servers_.pop_front();
    return server;
  }

  std::vector<Made> MadeClients() {
    // Hands out a copy, so the caller can index it without holding the lock. The clients in it are
    // shared with the connection, not copied.
    std::lock_guard lock(mutex_);
    return made_;
  }

  std::shared_ptr<Options> MakeOptions(std::string protocol = "rtmp") {
    auto options = std::make_shared<Options>("Linux");
    options->SetProtocol(std::move(protocol));
    options->SetDomaine("media.example");
    options->SetPort("1935");
    options->SetRoomPath("room/7");
    options->SetStreamName("stream-1");
    options->SetUserID("42");
    return options;
  }

  // Creates the connection without starting it, so a test can still queue failures or call Close()
  // first. It takes the listener_ of this moment: a test that wants a fresh event list replaces
  // listener_ before calling this.
  void Make(const Options& options) {
    connection_ = NetConnection::Create(options, listener_,
                                        {Factory(), timers_, geometry_});
  }

  // Starts the connection; the "connect" command as the server got it.
  Command StartAndReadConnect() {
    connection_->Start();
    server_ = NextServer();
    // Throws instead of using ASSERT_TRUE, because gtest's fatal assertions return without a value
    // and so work only in functions returning void.
    if (!server_) throw std::runtime_error("no connect attempt");
    server_->Handshake();
    return NextCommand();
  }

  // The next command from the client, skipping protocol control messages.
  rtmp::RtmpMessage NextCommandMessage() {
    // Passes over whatever is not an AMF0 command, video messages included. A test that wants a
    // frame has to read server_->NextMessage() itself, as PublishLiveSendFramesAndStop does.
    for (;;) {
      rtmp::RtmpMessage message = server_->NextMessage();
      if (message.is(rtmp::MessageType::CommandAmf0)) return message;
    }
  }
  Command NextCommand() { return rtmp::DecodeCommand(NextCommandMessage().payload); }
  // Message stream 0 is the connection itself, where the tests send their calls and answers.
  void Send(const Command& command, uint32_t streamId = 0) {
    server_->SendMessages({rtmp::MakeCommandMessage(command, 3, streamId)});
  }
  // RTMP gives the connect command transaction id 1, so its answer needs no id from the request.
  // The answers to later calls repeat the transactionId of the command that was read.
  void AnswerConnect(AmfValue answer) { Send(rtmp::MakeResultAnswer(1, std::move(answer))); }
  // The level stays "status" for refusals too. The connection goes by the code, and for a refusal
  // it looks in the description for an "ErrorCode:" number.
  static AmfValue Status(std::string code, std::string description = "") {
    return AmfValue::Object({{"level", AmfValue::String("status")},
                             {"code", AmfValue::String(std::move(code))},
                             {"description", AmfValue::String(std::move(description))}});
  }

  // Returns once the connection's network thread has handled everything sent before: a server
  // call answered is a call handled, and calls are handled in order.
  void Sync() {
    // Id 900 lies well above the ids the tests give their own calls, so its answer cannot be
    // mistaken for one of theirs.
    Send(rtmp::MakeRequest("onBWCheck", 900, {}));
    for (;;) {
      const Command answer = NextCommand();
      if (answer.name == rtmp::kResultName && answer.id() == 900) return;
      // Commands that come before the probe's answer are kept by name. Tests that expect silence
      // check that unexpected_ is empty after Sync(); a test that has sent calls with ids of its
      // own finds their answers here as well.
      unexpected_.push_back(answer.name);
    }
  }

  // A new connection accepted by the server; the version request it sends.
  Command ConnectAndReadVersionRequest() {
    // The tests call this once for each case, so each case begins with an empty event list.
    listener_ = std::make_shared<test::RecordingListener>();
    Make(*MakeOptions());
    StartAndReadConnect();
    AnswerConnect(Status("NetConnection.Connect.Success"));
    return NextCommand();
  }

  // Connected, version answered with none (so no authorization): ready for calls.
  void ConnectPlain() {
    // Leaves OnConnect as the first recorded event, so callers wait for two events to see the next
    // one. The check at the end wants exactly that one event: a test that connects again has to
    // replace listener_ first.
    Make(*MakeOptions());
    StartAndReadConnect();
    AnswerConnect(Status("NetConnection.Connect.Success"));
    const Command version = NextCommand();
    ASSERT_EQ(version.name, "GetServerVersion");
    // A null version makes the connection skip the authorization request and the keep-alive timer,
    // so no command of its own gets between those a test reads.
    Send(rtmp::MakeResultAnswer(version.transactionId, AmfValue::Null()));
    ASSERT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnConnect"});
  }

  // Declared first and so destroyed last: the sockets and the connection below are gone before the
  // io_context they run on. For the same reason serverIo_ stands before server_ and servers_.
  rtmp::test::IoThread io_;
  asio::io_context serverIo_;
  std::shared_ptr<test::RecordingListener> listener_ = std::make_shared<test::RecordingListener>();
  std::shared_ptr<test::FakeTimerService> timers_ = std::make_shared<test::FakeTimerService>();
  std::shared_ptr<test::FakeCaptureGeometry> geometry_ =
      std::make_shared<test::FakeCaptureGeometry>();
  std::shared_ptr<NetConnection> connection_;
  std::shared_ptr<ServerEnd> server_;
  std::vector<std::string> unexpected_;

  // Guards servers_, failures_ and made_, which the test thread shares with the connection's
  // thread; changed_ announces a new entry in servers_. The tests fill failures_ before Start()
  // and clear made_ between connections, when no attempt is running.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<ServerEnd>> servers_;
  std::deque<bool> failures_;
  std::vector<Made> made_;
};

// ---- connect --------------------------------------------------------------------------------

TEST_F(NetConnectionTest, ClientByProtocolAndTheConnectMap) {
  struct Case {
    std::string protocol;
    std::string room;
    std::string transport;
    std::string tcUrl;
  };
  const Case cases[] = {
      {"rtmp", "room/7", "plain", "rtmp://media.example:1935/room/7"},
      {"rtmps", "room/7", "tls", "rtmps://media.example:1935/room/7"},
      {"rtmpe", "room/7", "encrypted", "rtmpe://media.example:1935/room/7"},
      {"rtmpt", "room/7", "tunnelled", "rtmpt://media.example:1935/room/7"},
      // Letter case counts: an unknown protocol connects as plain RTMP and says so.
      {"RTMPS", "room/7", "plain", "rtmp://media.example:1935/room/7"},
      {"", "", "plain", "rtmp://media.example:1935/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    // Without this the clients of earlier cases would stay in the list, and index 0 below would be
    // the first case's client.
    made_.clear();
    auto options = MakeOptions(c.protocol);
    options->SetRoomPath(c.room);
    Make(*options);
    const Command connect = StartAndReadConnect();
    ASSERT_EQ(MadeClients().size(), 1u);
    EXPECT_EQ(MadeClients()[0].transport, c.transport);
    EXPECT_FALSE(MadeClients()[0].useProxy);
    EXPECT_EQ(connect.name, "connect");
    ASSERT_TRUE(connect.commandObject);
    // Compared as a whole, so a property added to or dropped from the connect map fails here. An
    // objectEncoding of 0 means AMF0, the one command type NextCommandMessage() lets through.
    EXPECT_EQ(*connect.commandObject,
              AmfValue::Object({{"app", AmfValue::String(c.room)},
                                {"tcUrl", AmfValue::String(c.tcUrl)},
                                {"objectEncoding", AmfValue::Integer(0)},
                                {"corvelUserId", AmfValue::String("42")},
                                {"javaPluginVersion", AmfValue::String(Version::GetVersion())}}))
        << connect.commandObject->ToString();
    test::ReleaseConnection(connection_);
  }
}

// The port is read while the connection is created, not at Start(), and strictly: one leading
// blank is enough to throw. connection_ then stays empty.
TEST_F(NetConnectionTest, PortThatIsNotAnIntegerFailsTheConstruction) {
  auto options = MakeOptions();
  options->SetPort(" 1935");
  EXPECT_THROW(Make(*options), std::invalid_argument);
}

TEST_F(NetConnectionTest, ConnectAnswers) {
  struct Case {
    const char* name;
    AmfValue answer;
    bool detection;
    std::vector<std::string> events;  // after the answer
    bool asksVersion;
    int32_t errorCode;
  };
  auto refusal = [](const char* code, const char* description) {
    return Status(code, description);
  };
  // The number has to follow the first colon directly and ends at the next colon or at the end of
  // the text: "ErrorCode:-2:busy" gives -2 and "ErrorCode:-99" gives -99, while a blank after the
  // colon, or nothing at all, gives 0.
  const Case cases[] = {
      {"success", Status("NetConnection.Connect.Success"), false, {}, true, 0},
      // A server that sends text where a number belongs still connects.
      {"success with a text clientid",
       AmfValue::Object({{"code", AmfValue::String("NetConnection.Connect.Success")},
                         {"clientid", AmfValue::String("a1b2")}}),
       false, {}, true, 0},
      {"success in a connection test", Status("NetConnection.Connect.Success"), true,
       {"OnConnect"}, false, 0},
      {"rejected with a code", refusal("NetConnection.Connect.Rejected", "ErrorCode:-2:busy"),
       false, {"OnDisconnect -2"}, false, -2},
      {"rejected, blank before the code",
       refusal("NetConnection.Connect.Rejected", "ErrorCode: -2"), false, {"OnDisconnect 0"},
       false, 0},
      {"rejected, no code after the colon", refusal("NetConnection.Connect.Rejected", "ErrorCode:"),
       false, {"OnDisconnect 0"}, false, 0},
      {"failed", refusal("NetConnection.Connect.Failed", ""), false, {"OnDisconnect 0"}, false, 0},
      {"closed", refusal("NetConnection.Connect.Closed", "ErrorCode:-99"), false,
       {"OnDisconnect -99"}, false, -99},
      // Left to the acceptance time-out: the code is kept, nobody is told.
      {"invalid app", refusal("NetConnection.Connect.InvalidApp", "ErrorCode:-5"), false, {},
       false, -5},
      {"code with capitals", AmfValue::Object({{"Code", AmfValue::String("NetConnection.Connect.Success")}}),
       false, {}, false, 0},
      {"unknown code", Status("NetConnection.Connect.Bogus"), false, {}, false, 0},
      {"not a map", AmfValue::String("NetConnection.Connect.Success"), false, {}, false, 0},
      {"null", AmfValue::Null(), false, {}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    listener_ = std::make_shared<test::RecordingListener>();
    auto options = MakeOptions();
    options->SetIsDetectionMode(c.detection);
    Make(*options);
    StartAndReadConnect();
    AnswerConnect(c.answer);
    // The version request has to be read here, or Sync() would count it as unexpected. In the
    // other cases nothing reads it, so a request sent by mistake turns up in unexpected_ and fails
    // the case.
    if (c.asksVersion) {
      EXPECT_EQ(NextCommand().name, "GetServerVersion");
      EXPECT_TRUE(connection_->IsConnected());
    }
    if (!c.events.empty()) listener_->WaitFor(c.events.size());
    // Also works after a refusal, because reporting OnDisconnect does not close the transport. It
    // gives a second or unwanted event time to arrive before the list is compared.
    Sync();
    EXPECT_EQ(listener_->Events(), c.events);
    EXPECT_EQ(connection_->ErrorCode(), c.errorCode);
    EXPECT_TRUE(unexpected_.empty());
    test::ReleaseConnection(connection_);
  }
}

// ---- failures, the proxy retry, closes ------------------------------------------------------

TEST_F(NetConnectionTest, SocketFailureIsRetriedOnceThroughAnActiveProxy) {
  PropertyStore::Set("proxyActive", "1");
  // One failure for the direct attempt and one for the retry through the proxy. A third attempt
  // would find the queue empty and connect, and the OnDisconnect awaited below would not come.
  failures_ = {true, true};
  Make(*MakeOptions());
  connection_->Start();
  EXPECT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnDisconnect 0"});
  const auto made = MadeClients();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_FALSE(made[0].useProxy);
  EXPECT_TRUE(made[1].useProxy);
  // The failed attempt was closed before the retry.
  EXPECT_EQ(made[0].client->disconnects, 1);
}

TEST_F(NetConnectionTest, ConnectByProxyGoesThroughTheProxyFirstAndIsNotRetried) {
  PropertyStore::Set("proxyActive", "1");
  // Just one failure: were this attempt retried, the second would connect and no OnDisconnect
  // would be reported.
  failures_ = {true};
  auto options = MakeOptions();
  options->SetisConnectByProxy(true);
  Make(*options);
  connection_->Start();
  EXPECT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnDisconnect 0"});
  ASSERT_EQ(MadeClients().size(), 1u);
  EXPECT_TRUE(MadeClients()[0].useProxy);
}

TEST_F(NetConnectionTest, ARefusalAnsweredByTheServerIsNotRetriedThroughTheProxy) {
  PropertyStore::Set("proxyActive", "1");
  Make(*MakeOptions());
  StartAndReadConnect();
  AnswerConnect(Status("NetConnection.Connect.Rejected", "ErrorCode:-1"));
  EXPECT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnDisconnect -1"});
  // Gives a retry the time to show up in made_ before the clients are counted. The refused
  // connection is still open, so it can answer the probe.
  Sync();
  EXPECT_EQ(MadeClients().size(), 1u);
}

TEST_F(NetConnectionTest, AConnectionClosedBeforeTheAnswerIsRetriedThroughTheProxy) {
  PropertyStore::Set("proxyActive", "1");
  Make(*MakeOptions());
  StartAndReadConnect();
  // The connect command has been read but not answered, so the connection takes this close for a
  // failed attempt and not for the end of a session.
  server_->socket().close();
  auto retry = NextServer();
  ASSERT_TRUE(retry);
  ASSERT_EQ(MadeClients().size(), 2u);
  EXPECT_TRUE(MadeClients()[1].useProxy);
  // Send() and NextCommand() work on server_, so from here on they talk to the retried connection.
  server_ = retry;
  server_->Handshake();
  EXPECT_EQ(NextCommand().name, "connect");
  AnswerConnect(Status("NetConnection.Connect.Success"));
  EXPECT_EQ(NextCommand().name, "GetServerVersion");
  // The first attempt's failure is not reported, since the retry took its place.
  EXPECT_TRUE(listener_->Events().empty());
}

TEST_F(NetConnectionTest, ServerClosingAnOpenConnectionIsADisconnect) {
  ConnectPlain();
  server_->socket().close();
  EXPECT_EQ(listener_->WaitFor(2), (std::vector<std::string>{"OnConnect", "OnDisconnect 0"}));
}

TEST_F(NetConnectionTest, AnEndIsReportedOnceWhateverFollowsIt) {
  // A refusal, then the transport fails too (the server resets the connection).
  Make(*MakeOptions());
  StartAndReadConnect();
  AnswerConnect(Status("NetConnection.Connect.Rejected", "ErrorCode:-1"));
  EXPECT_EQ(listener_->WaitFor(1), std::vector<std::string>{"OnDisconnect -1"});
  // Stands in for a reset reported by the transport. The socket pair itself stays open, which is
  // why Sync() still gets its answer afterwards.
  MadeClients()[0].client->handleException(
      std::make_exception_ptr(std::runtime_error("Connection reset by peer")));
  Sync();
  EXPECT_EQ(listener_->Events(), std::vector<std::string>{"OnDisconnect -1"});
  test::ReleaseConnection(connection_);

  // An authorization refused, then the server closes the connection.
  listener_ = std::make_shared<test::RecordingListener>();
  ConnectPlain();
  // Asked for by hand, because ConnectPlain() answers the version with null and the connection
  // then does not ask by itself. The -3 sent back becomes the code of OnDisconnect.
  connection_->RequestAuthorization();
  EXPECT_EQ(NextCommand().name, "RequestAuthorization");
  Send(rtmp::MakeRequest("onRequestAuthorization", 0, {AmfValue::Integer(-3)}));
  Sync();
  server_->socket().close();
  // The close has been handled once the session is closed and its I/O thread has moved on.
  const auto session = MadeClients().back().client->getConnection();
  test::WaitUntil([&] { return session->state() == rtmp::RtmpSession::State::Closed; }, 10s);
  std::promise<void> passed;
  asio::post(io_.io, [&] { passed.set_value(); });
  passed.get_future().wait();
  EXPECT_EQ(listener_->Events(), (std::vector<std::string>{"OnConnect", "OnDisconnect -3"}));
}

TEST_F(NetConnectionTest, CloseOnlyWhenConnectedAndTellsNobody) {
  // The early Close() must leave the connection usable, which the normal connect after it shows.
  // The second Close() comes after the server's acceptance and does close the transport, yet the
  // listener hears of neither.
  Make(*MakeOptions());
  connection_->Close();  // not connected yet: nothing, not even marked stopped
  StartAndReadConnect();
  AnswerConnect(Status("NetConnection.Connect.Success"));
  EXPECT_EQ(NextCommand().name, "GetServerVersion");
  connection_->Close();
  EXPECT_FALSE(connection_->IsConnected());
  server_->ReadToEnd();  // returns once the client has closed its end
  EXPECT_TRUE(listener_->Events().empty());
}

// ---- version, keep-alive, authorization -----------------------------------------------------

TEST_F(NetConnectionTest, VersionAnswers) {
  struct Case {
    AmfValue answer;
    bool authorization;
    bool keepAlive;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {AmfValue::String("6.9.9.9"), true, false, {}},
      {AmfValue::String("7.0.0.0"), true, true, {}},
      {AmfValue::String("8.1"), true, true, {}},
      {AmfValue::String("7,0,0,0"), true, true, {}},
      {AmfValue::String(""), true, false, {}},
      {AmfValue::Integer(7), false, false, {"OnConnect"}},
      {AmfValue::Null(), false, false, {"OnConnect"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.ToString());
    const Command version = ConnectAndReadVersionRequest();
    ASSERT_EQ(version.name, "GetServerVersion");
    EXPECT_TRUE(version.arguments.empty());
    Send(rtmp::MakeResultAnswer(version.transactionId, c.answer));
    if (c.authorization) {
      const Command request = NextCommand();
      EXPECT_EQ(request.name, "RequestAuthorization");
      EXPECT_TRUE(request.arguments.empty());
      EXPECT_EQ(connection_->ServerVersion(), c.answer.asString());
    }
    if (!c.events.empty()) listener_->WaitFor(c.events.size());
    Sync();
    EXPECT_EQ(listener_->Events(), c.events);
    // The keep-alive is one pending timer. The fake clock is not moved here, so it is counted
    // without firing, and Close() has to cancel it.
    EXPECT_EQ(timers_->Pending(), c.keepAlive ? 1u : 0u);
    EXPECT_TRUE(unexpected_.empty());
    connection_->Close();
    EXPECT_EQ(timers_->Pending(), 0u);
    test::ReleaseConnection(connection_);
  }
}

TEST_F(NetConnectionTest, KeepAliveAtOnceThenEveryPeriodAndItsAnswers) {
  struct Case {
    AmfValue answer;
    bool closes;
  };
  // True, the text "TRUE" and null keep the program open. False, 0 and any other text, here "yes",
  // are reported as OnCloseApp.
  const Case cases[] = {
      {AmfValue::Boolean(true), false},
      {AmfValue::String("TRUE"), false},
      {AmfValue::Null(), false},
      {AmfValue::Boolean(false), true},
      {AmfValue::Integer(0), true},
      {AmfValue::String("yes"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.ToString());
    const Command version = ConnectAndReadVersionRequest();
    Send(rtmp::MakeResultAnswer(version.transactionId, AmfValue::String("7.0.0.0")));
    EXPECT_EQ(NextCommand().name, "RequestAuthorization");
    // The authorization request may reach the server before the handler that sends it has also set
    // the timer. Once the probe is answered that handler is done, so the Advance() below finds the
    // timer.
    Sync();
    timers_->Advance(0ms);
    Command keepAlive = NextCommand();
    EXPECT_EQ(keepAlive.name, "KeepAlivePlugin");
    EXPECT_TRUE(keepAlive.arguments.empty());
    Send(rtmp::MakeResultAnswer(keepAlive.transactionId, c.answer));
    Sync();
    EXPECT_EQ(listener_->Events(),
              c.closes ? std::vector<std::string>{"OnCloseApp"} : std::vector<std::string>{});
    // The period is 10000 ms. After 9999 ms nothing may be sent, or Sync() would put it in
    // unexpected_; the last millisecond brings the next call. This holds after a false answer too:
    // OnCloseApp does not stop the timer.
    timers_->Advance(9999ms);
    Sync();
    timers_->Advance(1ms);
    EXPECT_EQ(NextCommand().name, "KeepAlivePlugin");
    EXPECT_TRUE(unexpected_.empty());
    test::ReleaseConnection(connection_);
  }
}

TEST_F(NetConnectionTest, AuthorizationTakesTheFirstAnswerOfEachRequest) {
  ConnectPlain();
  auto authorize = [this](AmfValue code) {
    Send(rtmp::MakeRequest("onRequestAuthorization", 0, {std::move(code)}));
  };
  // Each request accepts one answer. The 0 gives OnRequestAuthorization, the -1 after it is
  // dropped because no request is open any more, and the second request makes room for the -99,
  // which is reported and kept as the error code.
  connection_->RequestAuthorization();
  EXPECT_EQ(NextCommand().name, "RequestAuthorization");
  authorize(AmfValue::Integer(0));
  authorize(AmfValue::Integer(-1));  // a second answer to one request
  Sync();
  connection_->RequestAuthorization();
  EXPECT_EQ(NextCommand().name, "RequestAuthorization");
  authorize(AmfValue::Integer(-99));
  Sync();
  EXPECT_EQ(listener_->Events(),
            (std::vector<std::string>{"OnConnect", "OnRequestAuthorization", "OnDisconnect -99"}));
  EXPECT_EQ(connection_->ErrorCode(), -99);
}

// ---- calls from the server ------------------------------------------------------------------

TEST_F(NetConnectionTest, ServerCallsReachTheListenerByNameAndArity) {
  ConnectPlain();
  // The shared screen starts at 1920,100, and positions from the server are relative to it. x 10.9
  // is cut to 10 and becomes 1930, y "-0.5" is cut to 0 and becomes 100, and the Rdp event's 5,6
  // becomes 1925,106.
  geometry_->SetScreens({{1920, 100, 1920, 1080}});
  auto S = [](const char* text) { return AmfValue::String(text); };
  struct Case {
    std::string name;
    std::vector<AmfValue> arguments;
    std::string event;  // empty: none
    // "_error" means that no call with this name, letter case included, takes this number of
    // arguments. A call that exists but cannot use its values, such as AddRdUsers with the user
    // "0", is still answered with "_result" and just gives no event.
    bool answered = true;  // "_result"; false: "_error"
  };
  const Case cases[] = {
      {"OnStartSharing", {}, "OnStartApp"},
      {"OnStartSharing", {S("x")}, "", false},
      {"OnQlnAppConnected", {}, "OnQlnAppConnected"},
      {"CancelRdRequestEvent", {}, "OnCancelRd"},
      {"onChangeScreenSize", {}, "OnChangeScreenSize"},
      {"StopPublish", {}, "OnPublishStop"},
      {"CloseApp", {}, "OnCloseApp"},
      {"closeApp", {}, "", false},
      {"Close", {}, "", false},  // our own operations are not the server's to call
      {"SendStopEvent", {}, "", false},
      {"AddRdUsers", {S("17"), S("Ann")}, "OnAddUsers 17 Ann"},
      {"AddRdUsers", {S("X"), S("17"), S("Ann")}, "OnAddUsers 17 Ann"},
      {"AddRdUsers", {AmfValue::StrictArray({S("18"), S("Bob")})}, "OnAddUsers 18 Bob"},
      {"AddRdUsers", {S("0"), S("Ann")}, ""},
      {"AddRdUsers", {AmfValue::Integer(17), S("Ann")}, ""},
      {"RemoveRdUser", {S("17")}, "OnRemoveUser 17"},
      {"RemoveRdUser", {AmfValue::Integer(18)}, "OnRemoveUser 18"},
      {"RemoveRdUser", {S("17"), S("18")}, "", false},
      {"RdcMouseEvent",
       {AmfValue::Object({{"x", AmfValue::Number(10.9)}, {"y", S("-0.5")}, {"event", S("LEFTDOWN")}})},
       "OnRdcEvent mouse 1930,100 LeftDown"},
      {"RdcMouseEvent", {AmfValue::Object({{"X", AmfValue::Integer(5)}, {"event", S("move")}})},
       "OnRdcEvent mouse 0,0 None"},
      {"RdcMouseEvent", {AmfValue::Object({{"delta", AmfValue::Number(90.5)}})}, ""},
      {"RdcMouseEvent", {S("x")}, ""},
      {"RdcMouseEvent", {}, "", false},
      {"RdcKeyboardEvent", {AmfValue::Object({{"char", S(" a\t")}})}, "OnRdcEvent key 'a'"},
      {"RdcKeyboardEvent", {AmfValue::Object({{"char", S(" ")}})}, "OnRdcEvent key ''"},
      {"RdpMouseEvent", {AmfValue::Object({{"x", AmfValue::Integer(5)}, {"y", AmfValue::Integer(6)}})},
       "OnRdpEvent 1925,106"},
      {"onRequestAuthorization", {}, "", false},
      {"onBWCheck", {AmfValue::Integer(1), AmfValue::Integer(2)}, ""},
      {"onBWCheck", {}, ""},
      {"streamStarted", {AmfValue::Boolean(true)}, ""},
  };
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.arguments.size()));
    // The listener keeps its events for the whole test, so those of one case are the ones added
    // after this count.
    const size_t before = listener_->Events().size();
    Send(rtmp::MakeRequest(c.name, ++id, c.arguments));
    // Reading the answer is enough to wait for the event, because the connection tells the
    // listener before it answers. A change of that order would make the comparison below
    // unreliable.
    const Command answer = NextCommand();
    EXPECT_EQ(answer.id(), id);
    EXPECT_EQ(answer.name, c.answered ? rtmp::kResultName : rtmp::kErrorName);
    const auto events = listener_->Events();
    const std::vector<std::string> added(events.begin() + static_cast<long>(before), events.end());
    EXPECT_EQ(added, c.event.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{c.event});
  }
}

// Whatever a participant types on the sharer's machine stays out of the log, and no server
// text can forge, break or flood a log line.
TEST_F(NetConnectionTest, ServerTextsAreLoggedEscapedAndTypedKeysByLengthOnly) {
  ConnectPlain();
  // Starts after the connection is made, so the lines checked below come from the calls of this
  // test.
  test::CapturedLog log;
  Send(rtmp::MakeRequest(
      "RdcKeyboardEvent", 11,
      {AmfValue::Object({{"char", AmfValue::String("Q")}, {"altKeyState", AmfValue::String("0")}})}));
  Send(rtmp::MakeRequest("RdcKeyboardEvent", 12, {AmfValue::String("hunter2")}));
  std::string forged = "x\n2024-01-01 00:00:00,000 [main] ERROR QlnApp - forged";
  // Added as a single character, because a string built from a literal would end at the zero byte.
  forged += '\0';
  forged += "end";
  Send(rtmp::MakeRequest("RemoveRdUser", 13, {AmfValue::String(forged)}));
  Send(rtmp::MakeRequest("RemoveRdUser", 14, {AmfValue::String(std::string(1 << 20, 'z'))}));
  // Many short arguments flood a line as well as one long one.
  Send(rtmp::MakeRequest("Flood", 15, std::vector<AmfValue>(10000, AmfValue::String(std::string(100, 'f')))));
  // The answers to calls 11 to 15 come before the probe's and end up in unexpected_, which this
  // test leaves unchecked.
  Sync();
  EXPECT_EQ(listener_->Events().back(), "OnRdcEvent key 'Q'");

  const auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("\"Q\""), std::string::npos) << line;
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\0'), std::string::npos) << line;
    EXPECT_LT(line.size(), 2000u);
  }
  // Just the typed character is hidden, here as "(1 characters)"; the state of the Alt key next to
  // it is logged as sent. An argument that is not a map is reduced to its length as well, so
  // "hunter2" appears as 7 characters.
  EXPECT_FALSE(log.LinesWith("args[0]: {char: (1 characters), altKeyState: \"0\"}").empty());
  EXPECT_FALSE(log.LinesWith("keyboardEvent is not HashMap is String : (7 characters)").empty());
  EXPECT_FALSE(log.LinesWith("x\\n2024-01-01 00:00:00,000 [main] ERROR QlnApp - forged\\x00end")
                   .empty());
  EXPECT_FALSE(log.LinesWith("... (1048576 characters)").empty());
  EXPECT_FALSE(log.LinesWith("... (10000 arguments)").empty());
}

TEST_F(NetConnectionTest, StreamStatusAndBandwidthDoneAreNotAnswered) {
  ConnectPlain();
  struct Case {
    std::string name;
    std::vector<AmfValue> arguments;
    std::string event;
  };
  const Case cases[] = {
      {"onStatus", {Status("NetStream.Publish.Start")}, "OnPublishStart"},
      {"onStatus", {Status("NetStream.Unpublish.Success")}, "OnPublishStop"},
      {"onStatus", {Status("NetStream.Record.Stop")}, "OnPublishStop"},
      {"onStatus", {Status("NetStream.Publish.BadName")}, ""},
      {"onStatus", {AmfValue::Null()}, ""},
      {"onBWDone", {}, ""},
      {"onBWDone", {AmfValue::Integer(1)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = listener_->Events().size();
    Send(rtmp::MakeRequest(c.name, 0, c.arguments));
    // These calls get no answer to wait for, so the probe shows that they were handled. An answer
    // sent by mistake would be caught in unexpected_.
    Sync();
    const auto events = listener_->Events();
    const std::vector<std::string> added(events.begin() + static_cast<long>(before), events.end());
    EXPECT_EQ(added, c.event.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{c.event});
  }
  EXPECT_TRUE(unexpected_.empty());
}

// ---- calls to the server and publishing -----------------------------------------------------

TEST_F(NetConnectionTest, EveryCallToTheServerWithItsArguments) {
  ConnectPlain();
  // 2147483653, which does not fit the 32-bit integer that is sent. Cut to its low 32 bits it
  // becomes -2147483643, the smallest int32_t plus 5.
  const int64_t past31Bits = (int64_t{1} << 31) + 5;
  struct Case {
    std::function<void(NetConnection&)> call;
    std::string name;
    std::vector<AmfValue> arguments;
  };
  const Case cases[] = {
      {[](NetConnection& c) { c.CallQlnAppConnected(); }, "CallQlnAppConnected",
       {AmfValue::String(Version::GetVersion())}},
      {[](NetConnection& c) { c.SendStartEvent(1920, 1080); }, "StartEvent",
       {AmfValue::Integer(1920), AmfValue::Integer(1080)}},
      {[](NetConnection& c) { c.ChangeScreenSize(800, 600); }, "ChangeScreenSize",
       {AmfValue::Integer(800), AmfValue::Integer(600)}},
      {[](NetConnection& c) { c.PauseStream(1234, false); }, "PauseStream",
       {AmfValue::Integer(1234), AmfValue::Integer(0)}},
      {[=](NetConnection& c) { c.PauseStream(past31Bits, true); }, "PauseStream",
       {AmfValue::Integer(std::numeric_limits<int32_t>::min() + 5), AmfValue::Integer(1)}},
      {[](NetConnection& c) { c.UnPauseStream(); }, "UnPauseStream", {}},
      {[](NetConnection& c) { c.OnRdcRequest(-1); }, "OnRdcRequest", {AmfValue::Integer(-1)}},
      {[](NetConnection& c) { c.OnRdpRequest(17); }, "OnRdpRequest", {AmfValue::Integer(17)}},
      {[](NetConnection& c) { c.SendMouseMovedEvent({10.5, 20.25}); }, "MouseMovedEvent",
       {AmfValue::Number(10.5), AmfValue::Number(20.25)}},
      {[](NetConnection& c) { c.SendMousePressedEvent({1.5, 2.5, eMouseButton::Right}); },
       "MousePressedEvent", {AmfValue::Number(1.5), AmfValue::Number(2.5), AmfValue::Integer(2)}},
      {[](NetConnection& c) { c.SendMouseWheelMovedEvent({3.5, 4.5, eMouseWheelDirection::Down}); },
       "MouseWheelMovedEvent",
       {AmfValue::Number(3.5), AmfValue::Number(4.5), AmfValue::Integer(2)}},
      {[](NetConnection& c) { c.RequestAuthorization(); }, "RequestAuthorization", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*connection_);
    const Command sent = NextCommand();
    EXPECT_EQ(sent.name, c.name);
    // The calls carry no command object: their values go in the arguments alone, unlike connect,
    // which puts its map there.
    EXPECT_FALSE(sent.commandObject);
    EXPECT_EQ(sent.arguments, c.arguments);
  }
}

TEST_F(NetConnectionTest, NothingIsSentWhileNotConnected) {
  Make(*MakeOptions());
  StartAndReadConnect();
  // The server has read the connect command but not accepted it, so the connection does not count
  // as connected. Calls made now are dropped, not kept for later.
  connection_->SendStartEvent(1, 2);
  connection_->OnRdcRequest(-1);
  connection_->SendStopEvent(false);
  connection_->SendVideoMsg(CaptureEvent{FrameSV2({1, 2, 3}, true), 5});
  // NextCommand() passes over video messages, so it is this count that speaks for the frame.
  EXPECT_EQ(connection_->LengthPendingVideoMsg(), 0);
  // The first thing the server hears after "connect" is its own probe's answer.
  Sync();
  EXPECT_TRUE(unexpected_.empty());
  EXPECT_TRUE(listener_->Events().empty());
}

TEST_F(NetConnectionTest, StopBeforeTheStreamExistsSendsOnlyStopEvent) {
  ConnectPlain();
  // Without a stream there is nothing to unpublish, so no publish(false) goes ahead of StopEvent.
  // The argument true means that the caller does not wait for the answer.
  connection_->SendStopEvent(true);
  const Command stop = NextCommand();
  EXPECT_EQ(stop.name, "StopEvent");
  Send(rtmp::MakeResultAnswer(stop.transactionId, AmfValue::Null()));
  Sync();
  // Without waiting for the answer, nobody is told of it.
  EXPECT_EQ(listener_->Events(), std::vector<std::string>{"OnConnect"});
}

TEST_F(NetConnectionTest, PublishLiveSendFramesAndStop) {
  ConnectPlain();
  EXPECT_EQ(connection_->LengthPendingVideoMsg(), 0);
  connection_->StartPublish();
  const Command create = NextCommand();
  ASSERT_EQ(create.name, "createStream");
  // The id in this answer becomes the stream of the publish command and of the frames that follow.
  // createStream itself still goes out on the connection.
  Send(rtmp::MakeResultAnswer(create.transactionId, AmfValue::Integer(1)));
  const rtmp::RtmpMessage publishMessage = NextCommandMessage();
  const Command publish = rtmp::DecodeCommand(publishMessage.payload);
  EXPECT_EQ(publish.name, "publish");
  EXPECT_EQ(publishMessage.streamId, 1u);
  EXPECT_EQ(publish.arguments,
            (std::vector<AmfValue>{AmfValue::String("stream-1"), AmfValue::String("live")}));
  EXPECT_EQ(connection_->StreamId(), 1);

  // Capture time past 32 bits goes out cut to its low 32 bits.
  const int64_t timestamp = (int64_t{1} << 32) + 7;
  // 4294967303 in full; its low 32 bits are 7, the timestamp checked below.
  connection_->SendVideoMsg(CaptureEvent{FrameSV2({0x16, 1, 2, 3}, true), timestamp});
  rtmp::RtmpMessage video = server_->NextMessage();
  while (!video.is(rtmp::MessageType::Video)) video = server_->NextMessage();
  EXPECT_EQ(video.streamId, 1u);
  EXPECT_EQ(video.timestamp, 7u);
  EXPECT_EQ(video.payload, (rtmp::Bytes{0x16, 1, 2, 3}));
  Sync();
  EXPECT_EQ(connection_->LengthPendingVideoMsg(), 0);

  // With false the caller wants to hear of the answer. The unpublish has to go out before
  // StopEvent. No OnPublishStop is reported, because the scripted server sends no status for it.
  connection_->SendStopEvent(false);
  const rtmp::RtmpMessage unpublishMessage = NextCommandMessage();
  const Command unpublish = rtmp::DecodeCommand(unpublishMessage.payload);
  EXPECT_EQ(unpublish.name, "publish");
  EXPECT_EQ(unpublishMessage.streamId, 1u);
  EXPECT_EQ(unpublish.arguments, std::vector<AmfValue>{AmfValue::Boolean(false)});
  const Command stop = NextCommand();
  EXPECT_EQ(stop.name, "StopEvent");
  // Any answer, an error included, lets the orchestrator close.
  Send(rtmp::MakeErrorAnswer(stop.transactionId, Status("NetConnection.Call.Failed")));
  EXPECT_EQ(listener_->WaitFor(2),
            (std::vector<std::string>{"OnConnect", "OnStopEventCallBack"}));
}

TEST_F(NetConnectionTest, StreamIdsTheChunkStreamsCannotServeEndTheSession) {
  // The ids just outside the range at both ends, and one far beyond. Each ends the session with
  // OnDisconnect 0 and leaves StreamId() at -1, as if no stream had been made.
  for (const int32_t id : {0, -1, 13120, INT32_MAX}) {
    SCOPED_TRACE(id);
    listener_ = std::make_shared<test::RecordingListener>();
    ConnectPlain();
    connection_->StartPublish();
    const Command create = NextCommand();
    Send(rtmp::MakeResultAnswer(create.transactionId, AmfValue::Integer(id)));
    EXPECT_EQ(listener_->WaitFor(2), (std::vector<std::string>{"OnConnect", "OnDisconnect 0"}));
    EXPECT_EQ(connection_->StreamId(), -1);
    connection_->Close();
  }
  // The largest that can: its audio takes the last chunk stream.
  listener_ = std::make_shared<test::RecordingListener>();
  ConnectPlain();
  connection_->StartPublish();
  const Command create = NextCommand();
  Send(rtmp::MakeResultAnswer(create.transactionId, AmfValue::Integer(13119)));
  const rtmp::RtmpMessage publish = NextCommandMessage();
  // 65599 is the highest chunk stream id that RTMP can write, and the publish command's 65594 is
  // five below it. That is why 13119 still works and 13120 does not.
  EXPECT_EQ(publish.chunkStreamId, 65594u);
  EXPECT_EQ(connection_->StreamId(), 13119);
}

TEST_F(NetConnectionTest, NoStreamIdPublishesNothing) {
  ConnectPlain();
  connection_->StartPublish();
  const Command create = NextCommand();
  // Unlike a number out of range, a missing id does not end the session: the probe is still
  // answered, no publish command goes out and StreamId() stays -1.
  Send(rtmp::MakeResultAnswer(create.transactionId, AmfValue::Null()));
  Sync();
  EXPECT_TRUE(unexpected_.empty());
  EXPECT_EQ(connection_->StreamId(), -1);
}

}  // namespace
}  // namespace qln
