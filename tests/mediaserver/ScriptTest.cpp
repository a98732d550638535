// The script text and the value literals of the stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediaserver/AmfLiteral.h"
#include "mediaserver/Script.h"
#include "mediaserver/VideoRecorder.h"

namespace qln::mediaserver {
namespace {

using rtmp::AmfValue;

TEST(AmfLiterals, ReadEveryKindOfValue) {
  const struct {
    const char* text;
    std::vector<AmfValue> values;
  } cases[] = {
      {R"("12" "Alice")", {AmfValue::String("12"), AmfValue::String("Alice")}},
      {R"("12", "Alice")", {AmfValue::String("12"), AmfValue::String("Alice")}},
      {"1920 -1 2147483648", {AmfValue::Integer(1920), AmfValue::Integer(-1), AmfValue::Number(2147483648.0)}},
      {"1.5 -0.5 2e3", {AmfValue::Number(1.5), AmfValue::Number(-0.5), AmfValue::Number(2000)}},
      {"true false null undefined",
       {AmfValue::Boolean(true), AmfValue::Boolean(false), AmfValue::Null(), AmfValue::Undefined()}},
      {R"("say \"hi\"\\")", {AmfValue::String("say \"hi\"\\")}},
      {R"([] ["a", 1])", {AmfValue::StrictArray(), AmfValue::StrictArray({AmfValue::String("a"), AmfValue::Integer(1)})}},
      {R"({x: 10, "two words": {y: 1.5}})",
       {AmfValue::Object({{"x", AmfValue::Integer(10)},
                          {"two words", AmfValue::Object({{"y", AmfValue::Number(1.5)}})}})}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAmfLiterals(c.text), c.values) << c.text;
  }
}

TEST(AmfLiterals, RefuseWhatDoesNotParse) {
  for (const char* text : {"\"open", "[1, 2", "{x 1}", "{x: }", "maybe", "1x", "\"bad \\q\"", "{: 1}"}) {
    EXPECT_THROW(ParseAmfLiterals(text), LiteralError) << text;
  }
}

TEST(AmfLiterals, TypedTextNamesEveryType) {
  EXPECT_EQ(TypedText(std::vector<AmfValue>{AmfValue::Integer(1920), AmfValue::Number(1.5), AmfValue::String("a\"b"),
                                            AmfValue::Boolean(true), AmfValue::Null()}),
            R"([Integer 1920, Number 1.5, String "a\"b", Boolean true, Null])");
  EXPECT_EQ(TypedText(AmfValue::Object({{"x", AmfValue::Integer(10)}, {"l", AmfValue::StrictArray({AmfValue::Undefined()})}})),
            "Object {x: Integer 10, l: StrictArray [Undefined]}");
}

TEST(ScriptText, SettingsChangeTheBehaviour) {
  Script script;
  ParseScript(R"(# comment
connect refuse -2
version 7.0.0.0
authorize -1
keepalive false
publish-status NetStream.Publish.BadName
unpublish-status off
chunk-size 128
window-ack-size 1000000
peer-bandwidth 5000000
handshake-scheme 1
)",
              script);
  const Behaviour& b = script.behaviour;
  EXPECT_EQ(b.connect.kind, ConnectAnswer::Kind::kRefuse);
  EXPECT_EQ(b.connect.status, "NetConnection.Connect.Rejected");
  EXPECT_EQ(b.connect.description, "ErrorCode:-2:refused");
  EXPECT_EQ(b.serverVersion, AmfValue::String("7.0.0.0"));
  EXPECT_EQ(b.authorizationCode, -1);
  EXPECT_EQ(b.keepAlive, AmfValue::Boolean(false));
  EXPECT_EQ(b.publishStatus, "NetStream.Publish.BadName");
  EXPECT_FALSE(b.unpublishStatus);
  EXPECT_EQ(b.chunkSize, 128u);
  EXPECT_EQ(b.windowAckSize, 1000000u);
  EXPECT_EQ(b.peerBandwidth, 5000000u);
  EXPECT_EQ(b.handshakeScheme, rtmp::handshake::Scheme::kOne);
  EXPECT_TRUE(script.steps.empty());

  ParseScript("connect silent\nversion silent\nauthorize silent\nkeepalive silent\npublish-status silent\n"
              "version value 7\nkeepalive value \"TRUE\"\nhandshake-scheme client\n",
              script);
  EXPECT_EQ(b.connect.kind, ConnectAnswer::Kind::kSilent);
  EXPECT_EQ(b.serverVersion, AmfValue::Integer(7));
  EXPECT_FALSE(b.authorizationCode);
  EXPECT_EQ(b.keepAlive, AmfValue::String("TRUE"));
  EXPECT_FALSE(b.publishStatus);
  EXPECT_FALSE(b.handshakeScheme);
}

TEST(ScriptText, StepsReadBackAsWritten) {
  const struct {
    const char* line;
    const char* described;
  } cases[] = {
      {R"(on publish wait 500 call AddRdUsers "12" "Alice")",
       R"(on publish wait 500 call AddRdUsers [String "12", String "Alice"])"},
      {"on call ChangeScreenSize call onChangeScreenSize", "on call ChangeScreenSize call onChangeScreenSize []"},
      {"on connect once call CloseApp", "on call connect once call CloseApp []"},
      {"on video once wait 2000 status NetStream.Unpublish.Success", "on video once wait 2000 status NetStream.Unpublish.Success status"},
      {"on open close", "on open close"},
      {"on publish wait 200 freeze", "on publish wait 200 freeze"},
      {R"(on call StartEvent call RdpMouseEvent {x: 1.5, y: -2})",
       "on call StartEvent call RdpMouseEvent [Object {x: Number 1.5, y: Integer -2}]"},
  };
  for (const auto& c : cases) {
    Script script;
    ParseScript(c.line, script);
    ASSERT_EQ(script.steps.size(), 1u) << c.line;
    EXPECT_EQ(Describe(script.steps[0]), c.described);
  }
}

TEST(ScriptText, ErrorsNameTheLine) {
  for (const char* text : {"\nbogus", "\non", "\non call", "\non publish dance", "\non publish wait soon call X",
                           "\nauthorize maybe", "\nchunk-size 0", "\nconnect refuse", "\nkeepalive perhaps",
                           "\non call X call Y {", "\nunpublish-status yes", "\non open close now"}) {
    Script script;
    try {
      ParseScript(text, script);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ScriptError& e) {
      EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
  }
}

TEST(ScreenVideoV2Header, GivesThePictureSize) {
  const std::vector<uint8_t> body = {0x16, 0x31, 0x40, 0x32, 0x38, 0x00};
  EXPECT_EQ(ScreenVideoV2Size(body), (PictureSize{0x140, 0x238}));
  EXPECT_FALSE(ScreenVideoV2Size(std::vector<uint8_t>{0x17, 0x31, 0x40, 0x32, 0x38}));  // codec 7
  EXPECT_FALSE(ScreenVideoV2Size(std::vector<uint8_t>{0x16, 0x31, 0x40, 0x32}));
}

}  // namespace
}  // namespace qln::mediaserver
