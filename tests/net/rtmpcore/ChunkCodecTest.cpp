#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "net/rtmpcore/ChunkCodec.h"
#include "net/rtmpcore/RtmpMessage.h"
#include "support/fakes/Bytes.h"

namespace qln::rtmp {
namespace {

using test::B;
using test::Pattern;

RtmpMessage Msg(uint32_t csid, uint32_t ts, uint8_t type, uint32_t stream, Bytes payload) {
  RtmpMessage m;
  m.chunkStreamId = csid;
  m.timestamp = ts;
  m.typeId = type;
  m.streamId = stream;
  m.payload = std::move(payload);
  return m;
}

void ExpectSame(const RtmpMessage& a, const RtmpMessage& b) {
  EXPECT_EQ(a.chunkStreamId, b.chunkStreamId);
  EXPECT_EQ(a.timestamp, b.timestamp);
  EXPECT_EQ(a.typeId, b.typeId);
  EXPECT_EQ(a.streamId, b.streamId);
  EXPECT_EQ(a.payload, b.payload);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The messages of `wire` fed `step` bytes at a time.
std::vector<RtmpMessage> FeedInSteps(ChunkDecoder& decoder, const Bytes& wire, size_t step) {
  std::vector<RtmpMessage> got;
  for (size_t i = 0; i < wire.size(); i += step) {
    const size_t n = std::min(step, wire.size() - i);
    for (auto& m : decoder.Feed(std::span(wire).subspan(i, n))) got.push_back(std::move(m));
  }
  return got;
}

// One row per wire form: the encoder writes exactly these bytes for the message sequence, and
// the decoder reads the sequence back from them.
struct WireCase {
  const char* name;
  std::vector<RtmpMessage> messages;
  Bytes wire;
};

std::vector<WireCase> WireCases() {
  const Bytes big = Pattern(300);
  return {
      {"fmt 0, one chunk",
       {Msg(3, 0x010203, 20, 0, B({0xAA, 0xBB}))},
       B({0x03, 0x01, 0x02, 0x03, 0, 0, 2, 20, 0, 0, 0, 0, 0xAA, 0xBB})},
      {"stream id little-endian",
       {Msg(4, 0, 20, 0x01020304, B({0x01}))},
       B({0x04, 0, 0, 0, 0, 0, 1, 20, 0x04, 0x03, 0x02, 0x01, 0x01})},
      {"continuation chunks are fmt 3",
       {Msg(6, 0, 9, 1, big)},
       Join({B({0x06, 0, 0, 0, 0x00, 0x01, 0x2C, 9, 1, 0, 0, 0}), Slice(big, 0, 128), B({0xC6}),
             Slice(big, 128, 128), B({0xC6}), Slice(big, 256, 44)})},
      {"fmt 2 for same length and type, fmt 1 when they change",
       {Msg(6, 100, 9, 1, B({1, 2})), Msg(6, 133, 9, 1, B({3, 4})), Msg(6, 166, 9, 1, B({5}))},
       B({0x06, 0, 0, 100, 0, 0, 2, 9, 1, 0, 0, 0, 1, 2,  //
          0x86, 0, 0, 33, 3, 4,                            //
          0x46, 0, 0, 33, 0, 0, 1, 9, 5})},
      {"fmt 0 again when the timestamp goes back or the stream changes",
       {Msg(5, 50, 8, 1, B({1})), Msg(5, 40, 8, 1, B({2})), Msg(5, 60, 8, 2, B({3}))},
       B({0x05, 0, 0, 50, 0, 0, 1, 8, 1, 0, 0, 0, 1,  //
          0x05, 0, 0, 40, 0, 0, 1, 8, 1, 0, 0, 0, 2,  //
          0x05, 0, 0, 60, 0, 0, 1, 8, 2, 0, 0, 0, 3})},
      {"two-byte basic header",
       {Msg(64 + 200, 0, 20, 0, B({7}))},
       B({0x00, 200, 0, 0, 0, 0, 0, 1, 20, 0, 0, 0, 0, 7})},
      {"three-byte basic header",
       {Msg(64 + 0x1234, 0, 20, 0, B({7}))},
       B({0x01, 0x34, 0x12, 0, 0, 0, 0, 0, 1, 20, 0, 0, 0, 0, 7})},
      {"extended timestamp, repeated on continuation chunks",
       {Msg(6, 0x01000000, 9, 1, big)},
       Join({B({0x06, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x2C, 9, 1, 0, 0, 0, 0x01, 0, 0, 0}),
             Slice(big, 0, 128), B({0xC6, 0x01, 0, 0, 0}), Slice(big, 128, 128),
             B({0xC6, 0x01, 0, 0, 0}), Slice(big, 256, 44)})},
      {"timestamp 0xFFFFFF itself is extended",
       {Msg(6, 0xFFFFFF, 9, 1, B({1}))},
       B({0x06, 0xFF, 0xFF, 0xFF, 0, 0, 1, 9, 1, 0, 0, 0, 0x00, 0xFF, 0xFF, 0xFF, 1})},
      {"extended delta",
       {Msg(6, 1, 9, 1, B({1})), Msg(6, 0x01000001, 9, 1, B({2}))},
       B({0x06, 0, 0, 1, 0, 0, 1, 9, 1, 0, 0, 0, 1,  //
          0x86, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 2})},
      {"empty payload",
       {Msg(3, 0, 20, 0, {})},
       B({0x03, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0})},
  };
}

TEST(ChunkEncoderTest, WritesTheWireForms) {
  for (const auto& c : WireCases()) {
    SCOPED_TRACE(c.name);
    ChunkEncoder encoder;
    Bytes out;
    for (const auto& m : c.messages) encoder.Encode(m, out);
    EXPECT_EQ(out, c.wire);
  }
}

TEST(ChunkDecoderTest, ReadsTheWireFormsInAnySplit) {
  for (const auto& c : WireCases()) {
    SCOPED_TRACE(c.name);
    // Whole, then one byte at a time.
    for (size_t step : {c.wire.size(), size_t{1}, size_t{7}}) {
      ChunkDecoder decoder;
      const std::vector<RtmpMessage> got = FeedInSteps(decoder, c.wire, step);
      ASSERT_EQ(got.size(), c.messages.size()) << "step " << step;
      for (size_t i = 0; i < got.size(); ++i) ExpectSame(got[i], c.messages[i]);
      EXPECT_EQ(decoder.bytesReceived(), c.wire.size());
    }
  }
}

TEST(ChunkDecoderTest, Fmt3StartingAMessageRepeatsTheLastDelta) {
  const Bytes wire = B({0x06, 0, 0, 10, 0, 0, 1, 9, 1, 0, 0, 0, 1,  // fmt 0 at 10
                        0xC6, 2,                                     // fmt 3: delta 0 after fmt 0
                        0x86, 0, 0, 20, 3,                           // fmt 2: +20 -> 30
                        0xC6, 4});                                   // fmt 3: +20 -> 50
  ChunkDecoder decoder;
  auto got = decoder.Feed(wire);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].timestamp, 10u);
  EXPECT_EQ(got[1].timestamp, 10u);
  EXPECT_EQ(got[2].timestamp, 30u);
  EXPECT_EQ(got[3].timestamp, 50u);
  EXPECT_EQ(got[3].payload, B({4}));
  EXPECT_EQ(got[3].streamId, 1u);
}

TEST(ChunkDecoderTest, InterleavedChunkStreamsReassembleSeparately) {
  // A video message on csid 6 cut in three, with a command on csid 3 between its chunks.
  const Bytes video = Pattern(300, 9);
  const Bytes command = Pattern(140, 50);
  const Bytes wire = Join({
      B({0x06, 0, 0, 5, 0x00, 0x01, 0x2C, 9, 1, 0, 0, 0}), Slice(video, 0, 128),
      B({0x03, 0, 0, 0, 0x00, 0x00, 140, 20, 0, 0, 0, 0}), Slice(command, 0, 128),
      B({0xC6}), Slice(video, 128, 128),
      B({0xC3}), Slice(command, 128, 12),
      B({0xC6}), Slice(video, 256, 44),
  });
  ChunkDecoder decoder;
  auto got = decoder.Feed(wire);
  ASSERT_EQ(got.size(), 2u);
  ExpectSame(got[0], Msg(3, 0, 20, 0, command));
  ExpectSame(got[1], Msg(6, 5, 9, 1, video));
}

TEST(ChunkDecoderTest, SetChunkSizeAppliesToTheNextChunkOfTheSameRead) {
  ChunkEncoder serverSide;
  Bytes wire;
  serverSide.Encode(MakeSetChunkSize(4096), wire);
  serverSide.setChunkSize(4096);
  const Bytes payload = Pattern(5000);
  serverSide.Encode(Msg(3, 0, 20, 0, payload), wire);
  // 12 + 4 bytes for the chunk size, then one header, 4096 bytes, a fmt 3 byte, 904 bytes.
  ASSERT_EQ(wire.size(), 16u + 12 + 4096 + 1 + 904);

  ChunkDecoder decoder;
  auto got = decoder.Feed(wire);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].is(MessageType::SetChunkSize));
  EXPECT_EQ(decoder.chunkSize(), 4096u);
  EXPECT_EQ(got[1].payload, payload);
}

TEST(ChunkDecoderTest, InvalidChunkSizeIsIgnored) {
  ChunkEncoder e;
  ChunkDecoder decoder;
  decoder.Feed(e.Encode(MakeSetChunkSize(0)));
  EXPECT_EQ(decoder.chunkSize(), 128u);
  decoder.Feed(e.Encode(MakeSetChunkSize(0x80000000)));
  EXPECT_EQ(decoder.chunkSize(), 128u);
  decoder.Feed(e.Encode(Msg(2, 0, 1, 0, B({0, 0}))));  // too short to read
  EXPECT_EQ(decoder.chunkSize(), 128u);
}

TEST(ChunkDecoderTest, AbortDropsThePartialMessage) {
  const Bytes video = Pattern(200);
  ChunkEncoder e;
  const Bytes abort = e.Encode(MakeAbort(6));
  const Bytes wire = Join({
      B({0x06, 0, 0, 0, 0x00, 0x00, 200, 9, 1, 0, 0, 0}), Slice(video, 0, 128),  // first half
      abort,
      B({0x46, 0, 0, 0, 0x00, 0x00, 2, 9}), B({0xEE, 0xFF}),  // a new message on csid 6
  });
  ChunkDecoder decoder;
  auto got = decoder.Feed(wire);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].is(MessageType::Abort));
  EXPECT_EQ(got[1].payload, B({0xEE, 0xFF}));
  EXPECT_EQ(got[1].streamId, 1u);
}

// Servers that leave the repeated extended timestamp out of fmt 3 chunks: the decoder reads
// them as it reads the repeating form (WireCases), and stays in step for what follows.
TEST(ChunkDecoderTest, ExtendedTimestampMayBeLeftOutOfFmt3Chunks) {
  const Bytes big = Pattern(300);
  const Bytes after = B({0x03, 0, 0, 0, 0, 0, 2, 20, 0, 0, 0, 0, 0x77, 0x78});  // a command
  struct Case {
    const char* name;
    Bytes wire;
    std::vector<RtmpMessage> messages;
  };
  const Case cases[] = {
      {"continuation chunks of an extended timestamp",
       Join({B({0x06, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x2C, 9, 1, 0, 0, 0, 0x01, 0, 0, 0}),
             Slice(big, 0, 128), B({0xC6}), Slice(big, 128, 128), B({0xC6}), Slice(big, 256, 44),
             after}),
       {Msg(6, 0x01000000, 9, 1, big), Msg(3, 0, 20, 0, B({0x77, 0x78}))}},
      {"a fmt 3 message after an extended delta",
       Join({B({0x06, 0, 0, 1, 0, 0, 1, 9, 1, 0, 0, 0, 1,  //
                0x86, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 2,  //
                0xC6, 3}),
             after}),
       {Msg(6, 1, 9, 1, B({1})), Msg(6, 0x01000001, 9, 1, B({2})), Msg(6, 0x02000001, 9, 1, B({3})),
        Msg(3, 0, 20, 0, B({0x77, 0x78}))}},
      {"the same, repeating it",
       Join({B({0x06, 0, 0, 1, 0, 0, 1, 9, 1, 0, 0, 0, 1,  //
                0x86, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 2,  //
                0xC6, 0x01, 0, 0, 0, 3}),
             after}),
       {Msg(6, 1, 9, 1, B({1})), Msg(6, 0x01000001, 9, 1, B({2})), Msg(6, 0x02000001, 9, 1, B({3})),
        Msg(3, 0, 20, 0, B({0x77, 0x78}))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t step : {c.wire.size(), size_t{1}, size_t{5}}) {
      ChunkDecoder decoder;
      const std::vector<RtmpMessage> got = FeedInSteps(decoder, c.wire, step);
      EXPECT_FALSE(decoder.fault());
      ASSERT_EQ(got.size(), c.messages.size()) << "step " << step;
      for (size_t i = 0; i < got.size(); ++i) ExpectSame(got[i], c.messages[i]);
    }
  }
}

// A server that leaves the repeat out may end a message with a chunk of fewer than four bytes
// and then wait for our answer: bytes that already differ from the repeat are the chunk's
// data, so the message comes out now, not when the server next sends something.
TEST(ChunkDecoderTest, ShortLastChunkWithoutTheRepeatIsDeliveredAtOnce) {
  const Bytes big = Join({Pattern(128), B({0xAB, 0xCD})});
  const Bytes wire = Join({B({0x06, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 130, 20, 0, 0, 0, 0, 0x01, 0, 0, 0}),
                           Slice(big, 0, 128), B({0xC6}), Slice(big, 128, 2)});
  for (size_t step : {wire.size(), size_t{1}}) {
    SCOPED_TRACE(step);
    ChunkDecoder decoder;
    const std::vector<RtmpMessage> got = FeedInSteps(decoder, wire, step);
    EXPECT_FALSE(decoder.fault());
    ASSERT_EQ(got.size(), 1u);
    ExpectSame(got[0], Msg(6, 0x01000000, 20, 0, big));
  }
}

// A stream the decoder cannot follow stops it: the messages before the fault are delivered,
// nothing after it (every later byte would be misread).
TEST(ChunkDecoderTest, StreamThatCannotBeFollowedIsAFault) {
  const Bytes good = B({0x03, 0, 0, 0, 0, 0, 1, 20, 0, 0, 0, 0, 0x55});
  struct Case {
    const char* name;
    Bytes garbled;
    const char* fault;
  };
  const Case cases[] = {
      {"fmt 3 on a chunk stream that never had a header", B({0xC9, 1, 2, 3}),
       "chunk stream 9 continues without a header"},
      {"a new header in the middle of a message",
       Join({B({0x06, 0, 0, 0, 0x00, 0x00, 200, 9, 1, 0, 0, 0}), Pattern(128),
             B({0x06, 0, 0, 0, 0x00, 0x00, 2, 9, 1, 0, 0, 0, 1, 2})}),
       "chunk stream 6 starts a message after 128 of 200 bytes of the last one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkDecoder decoder;
    const auto got = decoder.Feed(Join({good, c.garbled, good}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, B({0x55}));
    ASSERT_TRUE(decoder.fault());
    EXPECT_EQ(*decoder.fault(), c.fault);
    EXPECT_TRUE(decoder.Feed(good).empty());
  }
}

TEST(ChunkDecoderTest, PartlyReceivedMessagesAreBoundedOverAllChunkStreams) {
  constexpr uint32_t kChunk = 1u << 20;
  ChunkEncoder server;
  Bytes wire = server.Encode(MakeSetChunkSize(kChunk));
  // Messages of the largest size on three chunk streams, 15 of their 16 chunks each.
  const Bytes chunk = Pattern(kChunk);
  for (uint8_t csid : {4, 5, 6}) {
    for (int i = 0; i < 15; ++i) {
      const Bytes header =
          i == 0 ? B({csid, 0, 0, 0, 0xFF, 0xFF, 0xFF, 9, 1, 0, 0, 0}) : B({uint8_t(0xC0 | csid)});
      wire.insert(wire.end(), header.begin(), header.end());
      wire.insert(wire.end(), chunk.begin(), chunk.end());
    }
  }
  ChunkDecoder decoder;
  decoder.Feed(wire);
  ASSERT_TRUE(decoder.fault());
  EXPECT_EQ(*decoder.fault(), "more than 33554430 bytes of messages are partly received");
}

TEST(ChunkDecoderTest, AcknowledgesEachTimeTheWindowIsCrossed) {
  ChunkEncoder server;
  ChunkDecoder decoder;
  decoder.setBytesReceived(3073);  // the handshake counts too
  EXPECT_FALSE(decoder.TakeAcknowledgement());  // no window announced: none owed

  const Bytes window = server.Encode(MakeWindowAckSize(1000));
  decoder.Feed(window);
  EXPECT_EQ(decoder.windowAckSize(), 1000u);
  EXPECT_FALSE(decoder.TakeAcknowledgement());

  const Bytes chunk = server.Encode(Msg(6, 0, 9, 1, Pattern(100)));  // 112 bytes
  size_t fed = window.size();
  std::vector<uint32_t> acks;
  for (int i = 0; i < 20; ++i) {
    decoder.Feed(chunk);
    fed += chunk.size();
    if (auto ack = decoder.TakeAcknowledgement()) {
      EXPECT_EQ(*ack, 3073 + fed);
      acks.push_back(*ack);
    }
  }
  // 16 + 20 * 112 = 2256 bytes since the handshake: crossed twice.
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_GE(acks[1] - acks[0], 1000u);
  EXPECT_FALSE(decoder.TakeAcknowledgement());
}

TEST(ChunkCodecTest, RandomMessageStreamsRoundTrip) {
  std::mt19937 rng(7);
  for (uint32_t chunkSize : {1u, 128u, 4096u}) {
    ChunkEncoder encoder;
    ChunkDecoder decoder;
    Bytes wire;
    encoder.Encode(MakeSetChunkSize(chunkSize), wire);
    encoder.setChunkSize(chunkSize);
    std::vector<RtmpMessage> sent;
    uint32_t ts = 0xFFFF00;  // crosses into extended timestamps on the way
    for (int i = 0; i < 60; ++i) {
      const uint32_t csid = std::vector<uint32_t>{3, 4, 6, 100, 400}[rng() % 5];
      ts += rng() % 200;
      sent.push_back(Msg(csid, ts, static_cast<uint8_t>(rng() % 2 ? 9 : 20), csid == 3 ? 0 : 1,
                         Pattern(rng() % 600, static_cast<uint8_t>(i))));
      encoder.Encode(sent.back(), wire);
    }
    std::vector<RtmpMessage> got;
    for (size_t i = 0; i < wire.size();) {
      const size_t n = std::min<size_t>(1 + rng() % 300, wire.size() - i);
      for (auto& m : decoder.Feed(std::span(wire).subspan(i, n))) got.push_back(std::move(m));
      i += n;
    }
    ASSERT_EQ(got.size(), sent.size() + 1) << chunkSize;
    for (size_t i = 0; i < sent.size(); ++i) ExpectSame(got[i + 1], sent[i]);
  }
}

TEST(ChunkEncoderTest, RefusesWhatCannotBeFramed) {
  ChunkEncoder e;
  EXPECT_THROW(e.Encode(Msg(1, 0, 20, 0, {})), std::invalid_argument);
  EXPECT_THROW(e.Encode(Msg(65600, 0, 20, 0, {})), std::invalid_argument);
  EXPECT_THROW(e.Encode(Msg(3, 0, 20, 0, Bytes(0x1000000))), std::length_error);
  EXPECT_THROW(e.setChunkSize(0), std::invalid_argument);
}

// One row per control message builder: type byte and payload.
TEST(RtmpMessageTest, ControlMessageBuilders) {
  const uint32_t bufferValues[] = {1, 3000};
  const uint8_t swf[42] = {};
  struct Case {
    const char* name;
    RtmpMessage message;
    uint8_t type;
    Bytes payload;
  };
  const std::vector<Case> cases = {
      {"set chunk size", MakeSetChunkSize(4096), 1, B({0, 0, 0x10, 0})},
      {"abort", MakeAbort(6), 2, B({0, 0, 0, 6})},
      {"acknowledgement", MakeAcknowledgement(0x01020304), 3, B({1, 2, 3, 4})},
      {"window ack size", MakeWindowAckSize(2500000), 5, B({0x00, 0x26, 0x25, 0xA0})},
      {"peer bandwidth", MakeSetPeerBandwidth(1000000, BandwidthLimit::Dynamic), 6,
       B({0x00, 0x0F, 0x42, 0x40, 2})},
      {"set buffer length", MakeUserControl(UserControlEvent::SetBufferLength, bufferValues), 4,
       B({0, 3, 0, 0, 0, 1, 0, 0, 0x0B, 0xB8})},
      {"ping response", MakePingResponse(0xDEADBEEF), 4, B({0, 7, 0xDE, 0xAD, 0xBE, 0xEF})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.message.typeId, c.type);
    EXPECT_EQ(c.message.chunkStreamId, 2u);
    EXPECT_EQ(c.message.streamId, 0u);
    EXPECT_EQ(c.message.payload, c.payload);
  }
  const auto swfAnswer = MakeSwfVerifyResponse(swf);
  EXPECT_EQ(swfAnswer.payload.size(), 44u);
  EXPECT_EQ(swfAnswer.payload[1], 27);
}

TEST(RtmpMessageTest, ControlMessageParsers) {
  EXPECT_EQ(ParseU32Payload(MakeWindowAckSize(1000000)), 1000000u);
  const auto bw = ParseSetPeerBandwidth(MakeSetPeerBandwidth(5, BandwidthLimit::Soft));
  EXPECT_EQ(bw.size, 5u);
  EXPECT_EQ(bw.limitType, 1);
  const uint32_t values[] = {1, 3000};
  const auto u = ParseUserControl(MakeUserControl(UserControlEvent::SetBufferLength, values));
  EXPECT_EQ(u.eventType, 3);
  EXPECT_EQ(u.value(0), 1u);
  EXPECT_EQ(u.value(1), 3000u);
  EXPECT_EQ(u.value(2), 0u);
  EXPECT_THROW(ParseU32Payload(Msg(2, 0, 5, 0, B({1, 2}))), DecodeError);
  EXPECT_THROW(ParseUserControl(Msg(2, 0, 4, 0, B({1}))), DecodeError);
}

}  // namespace
}  // namespace qln::rtmp
