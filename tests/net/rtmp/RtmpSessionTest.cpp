#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <deque>
#include <thread>

#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "SessionTestKit.h"
#include "net/rtmpcore/Command.h"

namespace qln::rtmp {
namespace {

using test::CountingCipher;
using test::RecordingHooks;
using test::StandInHandshake;
using test::LocalSocket;
using test::Pattern;
using test::ServerEnd;

RtmpMessage ConnectMessage() {
  return MakeCommandMessage(MakeRequest("connect", 1, {},
                                        AmfValue::Object({{"app", AmfValue::String("live")}})));
}

class RtmpSessionTest : public ::testing::Test {
 protected:
  void Open(std::unique_ptr<StandInHandshake> handshake,
            RtmpSession::Options options = RtmpSession::Options{}) {
    handshake_ = handshake.get();
    LocalSocket client(io_.io);
    LocalSocket server(serverIo_);
    asio::local::connect_pair(client, server);
    server_ = std::make_unique<ServerEnd>(std::move(server));
    hooks_->onOpened = [](RtmpSession& s) { s.Write(ConnectMessage()); };
    session_ = RtmpSession::Create(
        std::make_shared<SocketByteStream<LocalSocket>>(std::move(client)), std::move(handshake),
        hooks_, options);
    session_->Start();
  }
  void TearDown() override {
    if (session_) session_->Close();
    if (hooks_) hooks_->WaitForEvent("connectionClosed");
  }

  test::IoThread io_;
  asio::io_context serverIo_;
  std::shared_ptr<RecordingHooks> hooks_ = std::make_shared<RecordingHooks>();
  std::unique_ptr<ServerEnd> server_;
  std::shared_ptr<RtmpSession> session_;
  StandInHandshake* handshake_ = nullptr;
};

TEST_F(RtmpSessionTest, HandshakeArrivingByteByByteThenConnectAfterC2) {
  Open(std::make_unique<StandInHandshake>());
  const Bytes c0c1 = server_->Read(1537);
  EXPECT_EQ(c0c1[0], 3);
  const Bytes s = server_->ServerHandshake();
  for (uint8_t b : s) server_->Write(Bytes{b});
  const Bytes c2 = server_->Read(1536);
  // One answer, over exactly S1+S2 without S0.
  EXPECT_EQ(Bytes(s.begin() + 1, s.begin() + 1 + 1536), c2);

  const RtmpMessage connect = server_->NextMessage();
  EXPECT_EQ(connect.chunkStreamId, 3u);
  const Command command = DecodeCommand(connect.payload);
  EXPECT_EQ(command.name, "connect");
  EXPECT_EQ(command.id(), 1);
  ASSERT_TRUE(hooks_->WaitFor([&] { return hooks_->CountLocked("messageSent") == 1; }));
  EXPECT_EQ(handshake_->answers, 1);
  EXPECT_EQ(handshake_->received, Bytes(s.begin() + 1, s.end()));
  EXPECT_TRUE(session_->isConnected());
  const auto events = hooks_->Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "setConnection");
  EXPECT_EQ(events[1], "connectionOpened");
  EXPECT_EQ(events[2], "messageSent");
}

TEST_F(RtmpSessionTest, OneByteShortOfTheServerHandshakeSendsNoC2) {
  Open(std::make_unique<StandInHandshake>(3, false),
       RtmpSession::Options{std::chrono::milliseconds(300)});
  server_->Read(1537);
  Bytes s = server_->ServerHandshake();
  s.pop_back();
  server_->Write(s);
  // Nothing more arrives before the handshake time-out ends the session.
  EXPECT_TRUE(server_->ReadToEnd().empty());
  ASSERT_TRUE(hooks_->WaitForEvent("connectionClosed"));
  EXPECT_EQ(handshake_->answers, 0);
  EXPECT_EQ(hooks_->Count("connectionOpened"), 0);
  ASSERT_EQ(hooks_->exceptions.size(), 1u);
  EXPECT_EQ(hooks_->exceptions[0], "RTMP handshake timed out");
}

TEST_F(RtmpSessionTest, FailedHandshakeIsReportedAndSendsNothingMore) {
  Open(std::make_unique<StandInHandshake>(3, true),
       RtmpSession::Options{std::chrono::milliseconds(300)});
  server_->Read(1537);
  server_->Write(server_->ServerHandshake());
  EXPECT_TRUE(server_->ReadToEnd().empty());  // no C2, no "connect"
  ASSERT_TRUE(hooks_->WaitForEvent("connectionClosed"));
  EXPECT_EQ(hooks_->Count("connectionOpened"), 0);
  // Reported once: the time-out that then ends the session is no second failure.
  ASSERT_EQ(hooks_->exceptions.size(), 1u);
  EXPECT_EQ(hooks_->exceptions[0], "Type 1 digest comparison failed");
}

TEST_F(RtmpSessionTest, MessagesInTheSameReadAsS2AreDecodedWithTheServersChunkSize) {
  Open(std::make_unique<StandInHandshake>());
  server_->Read(1537);
  // The server's chunk size, then a 1000-byte command in one 4096-byte chunk, right after S2.
  Bytes bytes = server_->ServerHandshake();
  const auto big = MakeCommandMessage(
      MakeRequest("onStatus", 0, {AmfValue::String(std::string(1000, 'x'))}));
  const Bytes rtmp = server_->EncodeMessages({MakeSetChunkSize(4096), big});
  bytes.insert(bytes.end(), rtmp.begin(), rtmp.end());
  server_->Write(bytes);
  ASSERT_TRUE(hooks_->WaitFor([&] { return hooks_->received.size() == 2; }));
  EXPECT_TRUE(hooks_->received[0].is(MessageType::SetChunkSize));
  EXPECT_EQ(hooks_->received[1].payload, big.payload);
}

TEST_F(RtmpSessionTest, EncryptedSessionDecryptsAndEncryptsAfterTheHandshake) {
  Open(std::make_unique<StandInHandshake>(6));
  EXPECT_EQ(server_->Read(1537)[0], 6);
  server_->Write(server_->ServerHandshake());
  const Bytes c2 = server_->Read(1536);
  const Bytes s = server_->ServerHandshake();
  EXPECT_EQ(c2, Bytes(s.begin() + 1, s.begin() + 1537));  // C2 travels in clear
  server_->Encrypt();
  const RtmpMessage connect = server_->NextMessage();
  EXPECT_EQ(DecodeCommand(connect.payload).name, "connect");
  // On the wire the command is not readable.
  const std::string wire(server_->raw.begin(), server_->raw.end());
  EXPECT_EQ(wire.find("connect"), std::string::npos);

  const auto result = MakeCommandMessage(MakeResultAnswer(1, AmfValue::String("ok")));
  server_->SendMessages({result});
  ASSERT_TRUE(hooks_->WaitFor([&] { return hooks_->received.size() == 1; }));
  EXPECT_EQ(hooks_->received[0].payload, result.payload);

  // Later writes continue the keystream in write order.
  session_->Write(MakeCommandMessage(MakeRequest("createStream", 2, {})));
  EXPECT_EQ(DecodeCommand(server_->NextMessage().payload).name, "createStream");
}

TEST_F(RtmpSessionTest, AcknowledgesWhenTheServersWindowIsCrossed) {
  Open(std::make_unique<StandInHandshake>());
  server_->Handshake();
  server_->NextMessage();  // connect
  server_->SendMessages({MakeWindowAckSize(2000)});
  ASSERT_TRUE(hooks_->WaitFor([&] { return hooks_->received.size() == 1; }));
  RtmpMessage video;
  video.chunkStreamId = 6;
  video.typeId = 9;
  video.streamId = 1;
  video.payload = Pattern(1000, 1);
  for (int i = 0; i < 3; ++i) server_->SendMessages({video});
  const RtmpMessage ack = server_->NextMessage();
  ASSERT_TRUE(ack.is(MessageType::Acknowledgement));
  const uint32_t sequence = ParseU32Payload(ack);
  // The count covers the handshake (3073 bytes) and at least one window after it.
  EXPECT_GE(sequence, 3073u + 2000u);
  EXPECT_LE(sequence, 3073u + 16u + 3u * (12u + 1000u + 7u));
}

TEST_F(RtmpSessionTest, AdoptedChunkSizeIsAnnouncedBeforeItIsUsed) {
  Open(std::make_unique<StandInHandshake>());
  server_->Handshake();
  server_->NextMessage();  // connect
  server_->raw.clear();
  session_->SetWriteChunkSize(4096);
  const auto big = MakeCommandMessage(MakeRequest("call", 3, {AmfValue::String(std::string(3000, 'y'))}));
  session_->Write(big);
  const RtmpMessage announce = server_->NextMessage();
  ASSERT_TRUE(announce.is(MessageType::SetChunkSize));
  EXPECT_EQ(ParseU32Payload(announce), 4096u);
  // The server's decoder applies it: the long command arrives whole, in one chunk (the
  // announcement: 12-byte header and 4 bytes; the command: a 8-byte fmt 1 header).
  EXPECT_EQ(server_->NextMessage().payload, big.payload);
  EXPECT_EQ(server_->raw.size(), 16 + 8 + big.payload.size());
  EXPECT_EQ(session_->writeChunkSize(), 4096u);
}

TEST_F(RtmpSessionTest, WritesFromManyThreadsArriveWholeAndInOrderPerThread) {
  Open(std::make_unique<StandInHandshake>());
  server_->Handshake();
  server_->NextMessage();  // connect
  constexpr int kThreads = 6;
  constexpr int kPerThread = 40;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        RtmpMessage m;
        m.chunkStreamId = 4 + static_cast<uint32_t>(t % 3);
        m.typeId = 9;
        m.streamId = 1;
        m.timestamp = static_cast<uint32_t>(i);
        m.payload = Pattern(50 + static_cast<size_t>(i * 7 % 300), static_cast<uint8_t>(t));
        m.payload[0] = static_cast<uint8_t>(t);
        m.payload[1] = static_cast<uint8_t>(i);
        session_->Write(std::move(m));
      }
    });
  }
  for (auto& w : writers) w.join();
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kPerThread; ++n) {
    const RtmpMessage m = server_->NextMessage();
    const int t = m.payload.at(0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(m.payload.at(1), next[t]++);
    EXPECT_EQ(m.payload, [&] {
      Bytes p = Pattern(50 + static_cast<size_t>(m.payload[1] * 7 % 300), static_cast<uint8_t>(t));
      p[0] = static_cast<uint8_t>(t);
      p[1] = m.payload[1];
      return p;
    }());
  }
  ASSERT_TRUE(hooks_->WaitFor([&] { return hooks_->sent.size() == 1 + kThreads * kPerThread; }));
}

TEST_F(RtmpSessionTest, CloseReportsOnceAndDropsLaterWrites) {
  Open(std::make_unique<StandInHandshake>());
  server_->Handshake();
  server_->NextMessage();
  ASSERT_TRUE(hooks_->WaitFor([&] { return hooks_->sent.size() == 1; }));
  session_->Close();
  session_->Close();
  ASSERT_TRUE(hooks_->WaitForEvent("connectionClosed"));
  session_->Write(ConnectMessage());
  EXPECT_TRUE(server_->ReadToEnd().empty());
  EXPECT_EQ(session_->state(), RtmpSession::State::Closed);
  const auto events = hooks_->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "connectionClosed"), 1);
  EXPECT_EQ(events.back(), "connectionClosed");
  EXPECT_EQ(hooks_->sent.size(), 1u);
}

// More than the socket pair buffers, so most of it is still queued when the close comes.
constexpr int kQueuedMessages = 24;

RtmpMessage LargeVideo(int i) {
  RtmpMessage m;
  m.chunkStreamId = 6;
  m.typeId = 9;
  m.streamId = 1;
  m.timestamp = static_cast<uint32_t>(i);
  m.payload = Pattern(64 * 1024, static_cast<uint8_t>(i));
  return m;
}

class RtmpSessionCloseTest : public RtmpSessionTest {
 protected:
  void QueueThenCloseAfterQueuedWrites(uint8_t type) {
    Open(std::make_unique<StandInHandshake>(type));
    server_->Handshake();
    if (type == 6) server_->Encrypt();
    server_->NextMessage();  // connect
    for (int i = 0; i < kQueuedMessages; ++i) session_->Write(LargeVideo(i));
    session_->Close(RtmpSession::CloseMode::AfterQueuedWrites, std::chrono::seconds(30));
    session_->Write(ConnectMessage());  // after the close: refused

    for (int i = 0; i < kQueuedMessages; ++i) {
      const RtmpMessage m = server_->NextMessage();
      ASSERT_EQ(m.timestamp, static_cast<uint32_t>(i));
      ASSERT_EQ(m.payload, LargeVideo(i).payload);
    }
    EXPECT_TRUE(server_->ReadToEnd().empty());
    ASSERT_TRUE(hooks_->WaitForEvent("connectionClosed"));
    const auto events = hooks_->Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "connectionClosed"), 1);
    EXPECT_EQ(events.back(), "connectionClosed");
    EXPECT_EQ(hooks_->Count("handleException"), 0);
    EXPECT_EQ(hooks_->sent.size(), 1u + kQueuedMessages);
  }
};

TEST_F(RtmpSessionCloseTest, CloseAfterQueuedWritesSendsThemAllFirst) {
  QueueThenCloseAfterQueuedWrites(3);
}

TEST_F(RtmpSessionCloseTest, CloseAfterQueuedWritesKeepsTheKeystreamInOrder) {
  QueueThenCloseAfterQueuedWrites(6);
}

TEST_F(RtmpSessionCloseTest, CloseAfterQueuedWritesEndsByTheBoundWhenThePeerStopsReading) {
  Open(std::make_unique<StandInHandshake>());
  server_->Handshake();
  server_->NextMessage();  // connect; the server reads nothing more
  for (int i = 0; i < kQueuedMessages; ++i) session_->Write(LargeVideo(i));
  session_->Close(RtmpSession::CloseMode::AfterQueuedWrites, std::chrono::milliseconds(100));
  ASSERT_TRUE(hooks_->WaitForEvent("connectionClosed"));
  EXPECT_EQ(session_->state(), RtmpSession::State::Closed);
  EXPECT_LT(hooks_->sent.size(), 1u + kQueuedMessages);
  EXPECT_EQ(hooks_->Count("connectionClosed"), 1);
}

TEST_F(RtmpSessionCloseTest, CloseAfterQueuedWritesDuringTheHandshakeClosesAtOnce) {
  Open(std::make_unique<StandInHandshake>());
  ASSERT_EQ(server_->Read(1537).size(), 1537u);
  session_->Write(ConnectMessage());  // held until C2, which never comes
  session_->Close(RtmpSession::CloseMode::AfterQueuedWrites, std::chrono::seconds(30));
  ASSERT_TRUE(hooks_->WaitForEvent("connectionClosed"));
  EXPECT_TRUE(server_->ReadToEnd().empty());
  EXPECT_TRUE(hooks_->sent.empty());
}

TEST_F(RtmpSessionTest, ServerClosingEndsTheSession) {
  Open(std::make_unique<StandInHandshake>());
  server_->Handshake();
  server_->NextMessage();
  server_->socket().close();
  ASSERT_TRUE(hooks_->WaitForEvent("connectionClosed"));
  EXPECT_EQ(hooks_->Count("handleException"), 0);  // an orderly end is no failure
}

TEST_F(RtmpSessionTest, AHookThatRaisesIsReportedAndTheSessionGoesOn) {
  hooks_->onMessage = [](RtmpSession&, const RtmpMessage& m) {
    if (m.is(MessageType::CommandAmf0)) throw DecodeError("bad call");
  };
  Open(std::make_unique<StandInHandshake>());
  server_->Handshake();
  server_->NextMessage();
  server_->SendMessages({MakeCommandMessage(MakeRequest("x", 0, {})), MakeWindowAckSize(5000)});
  ASSERT_TRUE(hooks_->WaitFor([&] { return hooks_->received.size() == 2; }));
  ASSERT_EQ(hooks_->exceptions.size(), 1u);
  EXPECT_EQ(hooks_->exceptions[0], "bad call");
  EXPECT_TRUE(session_->isConnected());
}

TEST_F(RtmpSessionTest, StreamThatCannotBeReadEndsTheSessionAsAProtocolError) {
  Open(std::make_unique<StandInHandshake>());
  server_->Handshake();
  server_->NextMessage();  // connect
  Bytes wire = server_->EncodeMessages({MakeWindowAckSize(5000)});
  const Bytes garbled = {0xC9, 1, 2, 3};  // fmt 3 on a chunk stream that never had a header
  wire.insert(wire.end(), garbled.begin(), garbled.end());
  const Bytes later = server_->EncodeMessages({MakeCommandMessage(MakeRequest("CloseApp", 0, {}))});
  wire.insert(wire.end(), later.begin(), later.end());
  server_->Write(wire);
  ASSERT_TRUE(hooks_->WaitForEvent("connectionClosed"));
  EXPECT_EQ(hooks_->received.size(), 1u);  // what came before the fault
  ASSERT_EQ(hooks_->exceptions.size(), 1u);
  EXPECT_EQ(hooks_->exceptions[0],
            "The server's RTMP stream cannot be read: chunk stream 9 continues without a header");
}

RtmpSession::Options QuickLiveness(std::chrono::milliseconds ping,
                                   std::chrono::milliseconds limit) {
  RtmpSession::Options options;
  options.pingInterval = ping;
  options.maxInactivity = limit;
  return options;
}

bool IsPingRequest(const RtmpMessage& m) {
  return m.is(MessageType::UserControl) &&
         ParseUserControl(m).eventType == static_cast<uint16_t>(UserControlEvent::PingRequest);
}

TEST_F(RtmpSessionTest, SilentPeerIsPingedThenTakenAsLostAtTheInactivityLimit) {
  using namespace std::chrono_literals;
  Open(std::make_unique<StandInHandshake>(), QuickLiveness(100ms, 800ms));
  // Taken before the handshake's bytes go out, so it can be no later than the client's own
  // record of the last byte it received.
  const auto lastByte = std::chrono::steady_clock::now();
  server_->Handshake();
  server_->NextMessage();  // connect
  // Silent from here on: the client pings at every interval that brought nothing.
  EXPECT_TRUE(IsPingRequest(server_->NextMessage()));
  EXPECT_TRUE(IsPingRequest(server_->NextMessage()));
  ASSERT_TRUE(hooks_->WaitForEvent("connectionClosed"));
  EXPECT_GE(std::chrono::steady_clock::now() - lastByte, 800ms);
  ASSERT_EQ(hooks_->exceptions.size(), 1u);
  EXPECT_THAT(hooks_->exceptions[0], ::testing::StartsWith("Nothing received from the server for"));
  EXPECT_EQ(session_->state(), RtmpSession::State::Closed);
}

TEST_F(RtmpSessionTest, PeerThatAnswersPingsStaysConnected) {
  using namespace std::chrono_literals;
  Open(std::make_unique<StandInHandshake>(), QuickLiveness(100ms, 2000ms));
  server_->Handshake();
  server_->NextMessage();  // connect
  int pings = 0;
  const auto until = std::chrono::steady_clock::now() + 3000ms;
  while (std::chrono::steady_clock::now() < until) {
    const RtmpMessage m = server_->NextMessage();
    if (!IsPingRequest(m)) continue;
    ++pings;
    server_->SendMessages({MakePingResponse(ParseUserControl(m).value(0))});
  }
  EXPECT_GE(pings, 3);
  EXPECT_TRUE(session_->isConnected());
  EXPECT_EQ(hooks_->Count("handleException"), 0);
}

// A chunk one byte short of its announced size puts the stream out of step without a fault: the
// next message's first byte is read as the last one of the short message, and what follows as a
// header that announces a long message on another chunk stream, into which every later message
// (the server's close included) goes. Bytes keep coming, the answers to our pings, but no whole
// message does: that is no sign of life.
TEST_F(RtmpSessionTest, ShortChunkThatSwallowsTheLaterMessagesEndsTheSessionAsAProtocolError) {
  using namespace std::chrono_literals;
  Open(std::make_unique<StandInHandshake>(), QuickLiveness(100ms, 800ms));
  server_->Handshake();
  server_->NextMessage();  // connect
  Bytes wire = server_->EncodeMessages({MakeSetChunkSize(4096)});
  Bytes shortChunk =
      server_->EncodeMessages({MakeCommandMessage(MakeRequest("onBWDone", 0, {AmfValue::Null()}))});
  shortChunk.pop_back();
  wire.insert(wire.end(), shortChunk.begin(), shortChunk.end());
  const Bytes later = server_->EncodeMessages({MakeCommandMessage(MakeRequest("CloseApp", 0, {}))});
  wire.insert(wire.end(), later.begin(), later.end());
  server_->Write(wire);
  int answered = 0;
  try {
    while (hooks_->Count("connectionClosed") == 0) {
      const RtmpMessage m = server_->NextMessage();
      if (!IsPingRequest(m)) continue;
      server_->SendMessages({MakePingResponse(ParseUserControl(m).value(0))});
      ++answered;
    }
  } catch (const std::system_error&) {
    // The client has closed the connection.
  }
  ASSERT_TRUE(hooks_->WaitForEvent("connectionClosed"));
  EXPECT_GE(answered, 1);
  const std::string closeApp = "CloseApp";
  for (const auto& m : hooks_->received) {
    EXPECT_EQ(std::search(m.payload.begin(), m.payload.end(), closeApp.begin(), closeApp.end()),
              m.payload.end())
        << m.Describe();
  }
  ASSERT_EQ(hooks_->exceptions.size(), 1u);
  EXPECT_THAT(hooks_->exceptions[0],
              ::testing::MatchesRegex("The server's RTMP stream cannot be read: [0-9]+ bytes "
                                      "without a whole message for [0-9]+ ms"));
}

TEST_F(RtmpSessionTest, PeerThatStopsReadingEndsTheSessionOnceTheCallQueueIsFull) {
  RtmpSession::Options options;
  options.maxQueuedCallBytes = 64 * 1024;
  Open(std::make_unique<StandInHandshake>(), options);
  server_->Handshake();
  server_->NextMessage();  // connect; the server reads nothing more
  RtmpMessage call;
  call.typeId = static_cast<uint8_t>(MessageType::DataAmf0);
  call.payload = Pattern(4096, 1);
  // Far more than the socket pair holds: the rest waits in the session's queue.
  for (int i = 0; i < 1024 && session_->isConnected(); ++i) session_->Write(call);
  ASSERT_TRUE(hooks_->WaitForEvent("connectionClosed"));
  ASSERT_EQ(hooks_->exceptions.size(), 1u);
  EXPECT_EQ(hooks_->exceptions[0], "The server has stopped reading what we send");
}

}  // namespace
}  // namespace qln::rtmp
