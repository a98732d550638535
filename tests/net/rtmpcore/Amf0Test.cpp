#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "net/rtmpcore/Amf0.h"
#include "net/rtmpcore/Command.h"
#include "support/fakes/Bytes.h"

namespace qln::rtmp {
namespace {

using test::B;
using test::Cat;

struct Amf0Case {
  const char* name;
  AmfValue value;
  Bytes wire;
};

// Values that go both ways unchanged: encoded to exactly these bytes, decoded back to the value.
std::vector<Amf0Case> RoundTripCases() {
  return {
      {"null", AmfValue::Null(), B({0x05})},
      {"undefined", AmfValue::Undefined(), B({0x06})},
      {"true", AmfValue::Boolean(true), B({0x01, 0x01})},
      {"false", AmfValue::Boolean(false), B({0x01, 0x00})},
      {"integer one", AmfValue::Integer(1), B({0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"integer zero", AmfValue::Integer(0), B({0x00, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"integer min", AmfValue::Integer(INT32_MIN), B({0x00, 0xC1, 0xE0, 0, 0, 0, 0, 0, 0})},
      {"fraction", AmfValue::Number(1.5), B({0x00, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0})},
      {"beyond 32 bits", AmfValue::Number(2147483648.0), B({0x00, 0x41, 0xE0, 0, 0, 0, 0, 0, 0})},
      {"string", AmfValue::String("abc"), B({0x02, 0x00, 0x03, 'a', 'b', 'c'})},
      {"empty string", AmfValue::String(""), B({0x02, 0x00, 0x00})},
      {"object",
       AmfValue::Object({{"a", AmfValue::Integer(1)}, {"b", AmfValue::Null()}}),
       B({0x03, 0, 1, 'a', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 1, 'b', 0x05, 0, 0, 0x09})},
      {"empty object", AmfValue::Object(), B({0x03, 0, 0, 0x09})},
      {"ecma array", AmfValue::EcmaArray({{"x", AmfValue::Boolean(true)}}),
       B({0x08, 0, 0, 0, 1, 0, 1, 'x', 0x01, 0x01, 0, 0, 0x09})},
      {"strict array", AmfValue::StrictArray({AmfValue::String("q"), AmfValue::Null()}),
       B({0x0A, 0, 0, 0, 2, 0x02, 0, 1, 'q', 0x05})},
      {"date", AmfValue::Date(1.0, 60), B({0x0B, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x00, 0x3C})},
      {"typed object", AmfValue::TypedObject("T", {{"k", AmfValue::String("")}}),
       B({0x10, 0, 1, 'T', 0, 1, 'k', 0x02, 0, 0, 0, 0, 0x09})},
  };
}

TEST(Amf0Test, ValuesEncodeToTheirBytesAndDecodeBack) {
  for (const auto& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeAmf0(c.value), c.wire);
    auto decoded = DecodeAmf0All(c.wire);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], c.value) << decoded[0].ToString();
  }
}

// Forms we read but never write.
TEST(Amf0Test, ReceivedOnlyFormsDecode) {
  struct Case {
    const char* name;
    Bytes wire;
    AmfValue expected;
  };
  const std::vector<Case> cases = {
      {"long string", B({0x0C, 0, 0, 0, 2, 'h', 'i'}), AmfValue::String("hi")},
      {"xml document", B({0x0F, 0, 0, 0, 1, 'x'}), AmfValue::String("x")},
      {"unsupported", B({0x0D}), AmfValue::Undefined()},
      {"integer 3.0 as integer", B({0x00, 0x40, 0x08, 0, 0, 0, 0, 0, 0}), AmfValue::Integer(3)},
      {"negative zero", B({0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}), AmfValue::Integer(0)},
      {"ecma count hint ignored", B({0x08, 0, 0, 0, 9, 0, 0, 0x09}), AmfValue::EcmaArray()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeAmf0All(c.wire);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], c.expected) << decoded[0].ToString();
  }
}

TEST(Amf0Test, StringsOver65535BytesAreLongStrings) {
  const std::string text(70000, 'z');
  const Bytes wire = EncodeAmf0(AmfValue::String(text));
  ASSERT_EQ(wire.size(), 1 + 4 + text.size());
  EXPECT_EQ(wire[0], 0x0C);
  EXPECT_EQ(DecodeAmf0All(wire).at(0).asString(), text);
}

TEST(Amf0Test, ReferencesRepeatAnEarlierObject) {
  // strict array [ {a: true}, ref 1 ]: index 0 is the array itself, 1 the object.
  const Bytes wire = B({0x0A, 0, 0, 0, 2, 0x03, 0, 1, 'a', 0x01, 0x01, 0, 0, 0x09, 0x07, 0, 1});
  auto v = DecodeAmf0All(wire).at(0);
  ASSERT_EQ(v.elements().size(), 2u);
  EXPECT_EQ(v.elements()[1], v.elements()[0]);
  EXPECT_TRUE(v.elements()[1].get("a")->asBoolean());
}

TEST(Amf0Test, MalformedInputRaisesDecodeError) {
  Bytes deep;
  for (int i = 0; i < 200; ++i) Cat({deep, B({0x0A, 0, 0, 0, 1})}).swap(deep);
  deep.push_back(0x05);
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"truncated number", B({0x00, 0x3F})},
      {"truncated string", B({0x02, 0x00, 0x05, 'a'})},
      {"object without end", B({0x03, 0, 1, 'a', 0x05})},
      {"unknown marker", B({0x42})},
      {"amf3 switch", B({0x11, 0x01})},
      {"reference to nothing", B({0x07, 0, 0})},
      {"reference to itself", B({0x0A, 0, 0, 0, 1, 0x07, 0, 0})},
      {"array count beyond input", B({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x05})},
      {"nested too deep", deep},
  };
  for (const auto& [name, wire] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(
        {
          Amf0Reader r(wire);
          r.Read();
        },
        DecodeError);
  }
}

TEST(Amf0Test, ReferenceFanOutIsBounded) {
  // Each array holds two references to the previous one: 2^40 values if copied blindly.
  Bytes wire = B({0x0A, 0, 0, 0, 41, 0x0A, 0, 0, 0, 0});
  for (int i = 1; i <= 40; ++i) {
    wire.insert(wire.end(), {0x0A, 0, 0, 0, 2, 0x07, 0, static_cast<uint8_t>(i), 0x07, 0,
                             static_cast<uint8_t>(i)});
  }
  Amf0Reader r(wire);
  EXPECT_THROW(r.Read(), DecodeError);
}

TEST(Amf0Test, TextCopiedThroughReferencesIsBounded) {
  // [ {s: <1 MiB string>}, ref 1 x 20 ]: 20 MiB of copies from about 1 MiB of input.
  const uint32_t length = 1u << 20;
  Bytes wire = B({0x0A, 0, 0, 0, 21, 0x03, 0, 1, 's', 0x0C, static_cast<uint8_t>(length >> 24),
                  static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                  static_cast<uint8_t>(length)});
  wire.insert(wire.end(), length, 'x');
  wire.insert(wire.end(), {0, 0, 0x09});
  for (int i = 0; i < 20; ++i) wire.insert(wire.end(), {0x07, 0, 1});
  Amf0Reader r(wire);
  EXPECT_THROW(r.Read(), DecodeError);
}

TEST(Amf0Test, MapAccess) {
  AmfValue o = AmfValue::Object({{"code", AmfValue::String("x")}});
  o.set("level", AmfValue::String("status"));
  o.set("code", AmfValue::String("y"));
  EXPECT_EQ(o.get("code")->asString(), "y");
  EXPECT_EQ(o.properties().size(), 2u);
  EXPECT_EQ(o.get("missing"), nullptr);
  EXPECT_EQ(AmfValue::Integer(3).get("code"), nullptr);
  EXPECT_EQ(o.ToString(), "{code: \"y\", level: \"status\"}");
}

// --- commands ---

Bytes Amf(std::initializer_list<AmfValue> values) {
  ByteWriter w;
  for (const auto& v : values) EncodeAmf0(v, w);
  return w.take();
}

TEST(CommandTest, ConnectResultHasPropertiesAsCommandObjectAndInfoAsArgument) {
  const AmfValue props = AmfValue::Object({{"fmsVer", AmfValue::String("FMS/3,0,1,123")},
                                           {"capabilities", AmfValue::Integer(31)}});
  const AmfValue info =
      AmfValue::Object({{"level", AmfValue::String("status")},
                        {"code", AmfValue::String("NetConnection.Connect.Success")},
                        {"objectEncoding", AmfValue::Integer(0)}});
  auto c = DecodeCommand(Amf({AmfValue::String("_result"), AmfValue::Integer(1), props, info}));
  EXPECT_EQ(c.name, "_result");
  EXPECT_EQ(c.id(), 1);
  ASSERT_TRUE(c.commandObject);
  EXPECT_EQ(*c.commandObject, props);
  ASSERT_EQ(c.arguments.size(), 1u);
  EXPECT_EQ(c.arguments[0].get("code")->asString(), "NetConnection.Connect.Success");
}

TEST(CommandTest, DecodeRuleForTheThirdValue) {
  struct Case {
    const char* name;
    Bytes wire;
    bool hasObject;
    std::vector<AmfValue> arguments;
  };
  const std::vector<Case> cases = {
      {"null skipped",
       Amf({AmfValue::String("_result"), AmfValue::Integer(2), AmfValue::Null(),
            AmfValue::Integer(1)}),
       false,
       {AmfValue::Integer(1)}},
      {"number is an argument",
       Amf({AmfValue::String("onRequestAuthorization"), AmfValue::Integer(0),
            AmfValue::Integer(5)}),
       false,
       {AmfValue::Integer(5)}},
      {"string is an argument",
       Amf({AmfValue::String("f"), AmfValue::Integer(0), AmfValue::String("s"),
            AmfValue::Null()}),
       false,
       {AmfValue::String("s"), AmfValue::Null()}},
      {"ecma array is the command object",
       Amf({AmfValue::String("f"), AmfValue::Integer(0), AmfValue::EcmaArray()}), true, {}},
      {"name only", Amf({AmfValue::String("f")}), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = DecodeCommand(c.wire);
    EXPECT_EQ(d.commandObject.has_value(), c.hasObject);
    EXPECT_EQ(d.arguments, c.arguments);
  }
}

TEST(CommandTest, MalformedCommandsRaise) {
  EXPECT_THROW(DecodeCommand(Amf({AmfValue::Integer(1)})), DecodeError);
  EXPECT_THROW(DecodeCommand(Amf({AmfValue::String("f"), AmfValue::String("x")})), DecodeError);
  EXPECT_THROW(DecodeCommand(B({0x02, 0x00, 0x09})), DecodeError);
}

TEST(CommandTest, TransactionIdsOutsideTheIntegerRangeReadSafely) {
  const std::vector<std::pair<double, int64_t>> cases = {
      {2.0, 2},
      {7.9, 7},
      {std::nan(""), 0},
      {1e300, INT64_MAX},
      {INFINITY, INT64_MAX},
      {-INFINITY, INT64_MIN},
  };
  for (const auto& [wire, id] : cases) {
    SCOPED_TRACE(wire);
    const Command c = DecodeCommand(Amf({AmfValue::String("f"), AmfValue::Number(wire)}));
    EXPECT_EQ(c.id(), id);
  }
}

TEST(CommandTest, RequestAndAnswerWireForms) {
  const AmfValue params = AmfValue::Object({{"app", AmfValue::String("live")}});
  EXPECT_EQ(EncodeCommand(MakeRequest("connect", 1, {}, params)),
            Amf({AmfValue::String("connect"), AmfValue::Number(1), params}));
  EXPECT_EQ(EncodeCommand(MakeRequest("publish", 3, {AmfValue::String("s"), AmfValue::String("live")})),
            Amf({AmfValue::String("publish"), AmfValue::Number(3), AmfValue::Null(),
                 AmfValue::String("s"), AmfValue::String("live")}));
  EXPECT_EQ(EncodeCommand(MakeResultAnswer(7, AmfValue::Null())),
            Amf({AmfValue::String("_result"), AmfValue::Number(7), AmfValue::Null(),
                 AmfValue::Null()}));
  const auto status = MakeStatus("error", "NetConnection.Call.Failed", "no such method");
  EXPECT_EQ(EncodeCommand(MakeErrorAnswer(8, status)),
            Amf({AmfValue::String("_error"), AmfValue::Number(8), AmfValue::Null(), status}));

  const auto m = MakeCommandMessage(MakeRequest("createStream", 2, {}));
  EXPECT_EQ(m.chunkStreamId, 3u);
  EXPECT_EQ(m.streamId, 0u);
  EXPECT_TRUE(m.is(MessageType::CommandAmf0));
}

TEST(CommandTest, DataMessagesHaveNoTransactionId) {
  DataMessage d{"onStatus", {AmfValue::Object({{"code", AmfValue::String("c")}})}};
  const Bytes wire = EncodeData(d);
  EXPECT_EQ(wire, Amf({AmfValue::String("onStatus"), d.values[0]}));
  auto back = DecodeData(wire);
  EXPECT_EQ(back.name, "onStatus");
  EXPECT_EQ(back.values, d.values);
}

}  // namespace
}  // namespace qln::rtmp
