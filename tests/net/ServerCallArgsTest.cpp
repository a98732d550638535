#include "net/ServerCallArgs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qln {
namespace {

using rtmp::AmfValue;
using Level = CallLog::Level;

AmfValue S(const char* text) { return AmfValue::String(text); }
AmfValue I(int32_t v) { return AmfValue::Integer(v); }
// A Number keeps its fraction in text, so N(5.0) reads "5.0" where I(5) reads "5".
AmfValue N(double v) { return AmfValue::Number(v); }

// Positions are expected to stop at these limits instead of wrapping round.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The id may stand first or second, with the name right after it. The first place is tried first,
// so "17", "Ann", "extra" is 17 and Ann; "X" or an Integer there moves the search one place on. A
// null name becomes empty, but a missing or numeric one is an error. Ids of 0 and below announce
// nobody and log nothing.
TEST(AddRdUsers, BothFormsAndTheirFailures) {
  const struct {
    std::vector<AmfValue> arguments;
    // Zero can stand for "no value" because an announced id is above zero.
    int32_t id;  // 0: nobody announced
    const char* name;
    Level level;
  } cases[] = {
      {{S("17"), S("Ann")}, 17, "Ann", Level::None},
      {{S("X"), S("17"), S("Ann")}, 17, "Ann", Level::None},
      {{S("17"), S("Ann"), S("extra")}, 17, "Ann", Level::None},
      {{S("17"), AmfValue::Null()}, 17, "", Level::None},
      {{S("X"), S("17"), AmfValue::Null()}, 17, "", Level::None},
      {{I(0), S("17"), S("Ann")}, 17, "Ann", Level::None},
      {{S("0"), S("Ann")}, 0, "", Level::None},
      {{S("-4"), S("Ann")}, 0, "", Level::None},
      {{I(17), S("Ann")}, 0, "", Level::Error},
      {{S("17")}, 0, "", Level::Error},
      {{S("17"), I(5)}, 0, "", Level::Error},
      {{S(" 17"), S("Ann")}, 0, "", Level::Error},
      {{S("X"), S("17")}, 0, "", Level::Error},
      {{}, 0, "", Level::Error},
  };
  for (const auto& c : cases) {
    const auto out = ReadAddRdUsers(c.arguments);
    // The arguments printed as an array name the failing case, since the cases have no labels.
    const std::string where = AmfValue::StrictArray(c.arguments).ToString();
    EXPECT_EQ(out.log.level, c.level) << where;
    // The presence of a value is tied to the id alone: "0" with "Ann" has none although its level
    // is None.
    ASSERT_EQ(out.value.has_value(), c.id != 0) << where;
    if (out.value) {
      EXPECT_EQ(out.value->Id(), c.id) << where;
      EXPECT_EQ(out.value->Name(), c.name) << where;
    }
  }
  // The message prints text without quotes, so [17, Ann] looks the same whether 17 came as text or
  // as an Integer.
  EXPECT_EQ(ReadAddRdUsers(std::vector<AmfValue>{I(17), S("Ann")}).log.message,
            "AddRdUsers: no participant id and name in [17, Ann]");
}

// Characters of `text` repeated `count` times.
std::string Repeat(const std::string& text, size_t count) {
  // The std::string constructor that repeats takes a single char, which can't hold a character of
  // several bytes.
  std::string out;
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

// A name is kept for display up to 256 characters (code points, whatever their bytes); a longer
// one keeps 255 and an ellipsis. The id is read from its own argument and stays whole.
TEST(AddRdUsers, ALongNameIsCutToItsFirstCharactersAndAnEllipsis) {
  // The ellipsis counts towards the limit: 255 characters and this one make 256.
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string e = "\xC3\xA9";             // é, two bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  const struct {
    std::string name;
    std::string kept;
  } cases[] = {
      {Repeat("a", 256), Repeat("a", 256)},
      {Repeat("a", 257), Repeat("a", 255) + ellipsis},
      {Repeat(e, 256), Repeat(e, 256)},
      {Repeat(e, 300), Repeat(e, 255) + ellipsis},
      {"a" + Repeat(smile, 300), "a" + Repeat(smile, 254) + ellipsis},
      {Repeat("a", 100000), Repeat("a", 255) + ellipsis},
  };
  // 256 two-byte characters are 512 bytes and stay whole, which a limit in bytes would break. "a"
  // and 300 four-byte characters are 301, so "a" and 254 of them are kept, 255 in all, before the
  // ellipsis. The leading "a" moves the others off multiples of four, so a cut at a round byte
  // count would split one.
  for (const auto& c : cases) {
    const auto out = ReadAddRdUsers(std::vector<AmfValue>{S("2147483647"), AmfValue::String(c.name)});
    ASSERT_TRUE(out.value.has_value());
    EXPECT_EQ(out.value->Id(), kMax);
    // A failure prints the size of the name, not the name itself, which can be 100000 characters
    // long.
    EXPECT_EQ(out.value->Name(), c.kept) << c.name.size() << " bytes";
  }
}

// The argument is turned into text and the whole text must be an integer in range. I(5) and S("5")
// therefore agree, while " 5" fails because nothing is trimmed and 3e9 because it exceeds 32 bits.
// Unlike an announced id, -1 is accepted here.
TEST(RemoveRdUser, TheArgumentsTextAsAnInteger) {
  const struct {
    AmfValue argument;
    std::optional<int32_t> id;
  } cases[] = {
      {S("5"), 5},        {I(5), 5},
      {I(-1), -1},        {N(5.5), std::nullopt},
      {N(5.0), std::nullopt},  // reads "5.0"
      {N(3e9), std::nullopt},  {S(" 5"), std::nullopt},
      {S("abc"), std::nullopt}, {AmfValue::Null(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = ReadRemoveRdUser(c.argument);
    EXPECT_EQ(out.value, c.id) << c.argument.ToString();
    // The expected level follows from the id: a missing value goes with an Error, a present one
    // with silence.
    EXPECT_EQ(out.log.level, c.id ? Level::None : Level::Error) << c.argument.ToString();
  }
}

// One map and the record it should give. The defaults are what a map without known keys yields, so
// a case names just what differs. Designated initializers must follow the order of declaration, so
// a new field has to be placed with the existing cases in mind.
struct MouseCase {
  const char* what;
  AmfValue map;
  // The origin is added to a coordinate that is in the map; an absent one stays 0 whatever the
  // origin is.
  int32_t screenX = 0;
  int32_t screenY = 0;
  // The whole record is refused; the expected fields below are then not compared.
  bool dropped = false;
  int32_t x = 0;
  int32_t y = 0;
  // A delta of 90 becomes -1 and -90 becomes 1; another whole number such as 180 passes through
  // unchanged.
  int32_t wheel = 0;
  // No value means that the map had no "event" key, while None means that the key held something
  // unknown.
  std::optional<eRdcMouseEvent> event = std::nullopt;
  // An unknown number such as 25 or -3 falls back to None without a warning, unlike an unknown
  // event.
  eAltKeyState alt = eAltKeyState::None;
  const char* warning = nullptr;  // a value replaced: the record goes, with this warning
};

TEST(RdcMouseEvent, MapEntriesFillTheRecord) {
  const MouseCase cases[] = {
      {.what = "fraction truncated, origin added",
       .map = AmfValue::Object({{"x", N(10.9)}, {"y", I(20)}}), .screenX = 1920, .screenY = 5,
       .x = 1930, .y = 25},
      {.what = "toward zero", .map = AmfValue::Object({{"x", N(-0.5)}, {"y", N(-7.9)}}),
       .screenX = 1920, .x = 1920, .y = -7},
      {.what = "absent x not shifted", .map = AmfValue::Object({{"y", I(3)}}), .screenX = 1920,
       .screenY = 100, .x = 0, .y = 103},
      {.what = "upper-case X ignored", .map = AmfValue::Object({{"X", I(3)}}), .screenX = 1920},
      {.what = "text numbers", .map = AmfValue::Object({{"x", S(" 12 ")}, {"y", S("1e2")}}),
       .x = 12, .y = 100},
      {.what = "NaN is 0", .map = AmfValue::Object({{"x", S("NaN")}}), .screenX = 7, .x = 7,
       .warning = "RdcMouseEvent: \"x\" NaN taken as 0"},
      {.what = "saturated high, no wrap", .map = AmfValue::Object({{"x", N(1e10)}, {"y", N(3e9)}}),
       .screenX = 1920, .screenY = -10, .x = kMax, .y = kMax - 10},
      {.what = "saturated low", .map = AmfValue::Object({{"x", N(-1e10)}, {"y", S("-Infinity")}}),
       .screenX = -100, .x = kMin, .y = kMin},
      {.what = "origin pushes past the limit",
       .map = AmfValue::Object({{"x", I(kMax)}, {"y", I(kMin)}}), .screenX = 1, .screenY = -1,
       .x = kMax, .y = kMin},
      {.what = "delta 90", .map = AmfValue::Object({{"delta", I(90)}}), .wheel = -1},
      {.what = "delta -90", .map = AmfValue::Object({{"delta", S("-90")}}), .wheel = 1},
      {.what = "delta 180", .map = AmfValue::Object({{"delta", I(180)}}), .wheel = 180},
      {.what = "event", .map = AmfValue::Object({{"event", S("LEFTDOWN")}}),
       .event = eRdcMouseEvent::LeftDown},
      {.what = "lower-case event", .map = AmfValue::Object({{"event", S("move")}}),
       .event = eRdcMouseEvent::None,
       .warning = "RdcMouseEvent: unknown event move taken as a move"},
      {.what = "numeric event and NaN y",
       .map = AmfValue::Object({{"event", I(1)}, {"y", N(std::nan(""))}}),
       .event = eRdcMouseEvent::None,
       .warning = "RdcMouseEvent: unknown event 1 taken as a move, \"y\" NaN taken as 0"},
      {.what = "altKeyState integer", .map = AmfValue::Object({{"altKeyState", I(3)}}),
       .alt = eAltKeyState::Ctrl_Shift},
      {.what = "altKeyState text", .map = AmfValue::Object({{"altKeyState", S("24")}}),
       .alt = eAltKeyState::Windows_Shift},
      {.what = "altKeyState 25", .map = AmfValue::Object({{"altKeyState", I(25)}})},
      {.what = "altKeyState -3", .map = AmfValue::Object({{"altKeyState", I(-3)}})},
      {.what = "other keys ignored, even null",
       .map = AmfValue::Object({{"button", AmfValue::Null()}, {"Event", S("MOVE")}})},
      {.what = "everything",
       .map = AmfValue::EcmaArray({{"event", S("WHEEL")}, {"x", I(1)}, {"y", I(2)},
                                   {"delta", I(-90)}, {"altKeyState", I(1)}}),
       .screenX = 10, .screenY = 20, .x = 11, .y = 22, .wheel = 1,
       .event = eRdcMouseEvent::Wheel, .alt = eAltKeyState::Ctrl},
      {.what = "delta with a fraction", .map = AmfValue::Object({{"delta", N(90.5)}}),
       .dropped = true},
      {.what = "altKeyState with a fraction", .map = AmfValue::Object({{"altKeyState", N(3.5)}}),
       .dropped = true},
      {.what = "x not a number", .map = AmfValue::Object({{"x", S("abc")}}), .dropped = true},
      {.what = "x boolean", .map = AmfValue::Object({{"x", AmfValue::Boolean(true)}}),
       .dropped = true},
      {.what = "x null", .map = AmfValue::Object({{"x", AmfValue::Null()}}), .dropped = true},
      {.what = "event null", .map = AmfValue::Object({{"event", AmfValue::Undefined()}}),
       .dropped = true},
      {.what = "bad entry after good ones",
       .map = AmfValue::Object({{"x", I(1)}, {"event", S("MOVE")}, {"y", S("")}}),
       .dropped = true},
  };
  for (const auto& c : cases) {
    const auto out = ReadRdcMouseEvent(c.map, c.screenX, c.screenY);
    // This has to be an ASSERT, since the checks at the end of the loop dereference the value.
    ASSERT_EQ(!out.value.has_value(), c.dropped) << c.what;
    if (c.dropped) {
      EXPECT_EQ(out.log.level, Level::Error) << c.what;
      // For a dropped record only the prefix is fixed; the rest of the message is left open.
      EXPECT_TRUE(out.log.message.starts_with("RdcMouseEvent: ")) << out.log.message;
      continue;
    }
    if (c.warning) {
      EXPECT_EQ(out.log.level, Level::Warn) << c.what;
      // Two replaced values share one message, joined by a comma, because a record has a single
      // log entry.
      EXPECT_EQ(out.log.message, c.warning) << c.what;
    } else {
      // Limiting a coordinate and ignoring an unknown key must stay silent as well.
      EXPECT_EQ(out.log.level, Level::None) << c.what;
    }
    EXPECT_EQ(out.value->X(), c.x) << c.what;
    EXPECT_EQ(out.value->Y(), c.y) << c.what;
    EXPECT_EQ(out.value->WheelDirection(), c.wheel) << c.what;
    EXPECT_EQ(out.value->EventType(), c.event) << c.what;
    EXPECT_EQ(out.value->AltKeyState(), c.alt) << c.what;
  }
}

// An argument that is no map at all is a warning, whereas a map with an unreadable entry is an
// error. The message gives the kind and the text of what came instead; Null and Undefined share
// one wording.
TEST(RdcMouseEvent, AnythingButAMapIsAWarning) {
  const struct {
    AmfValue argument;
    const char* warning;
  } cases[] = {
      {AmfValue::Null(), "mouseEvent is null"},
      {AmfValue::Undefined(), "mouseEvent is null"},
      {I(5), "mouseEvent is not HashMap is Integer : 5"},
      {N(5.5), "mouseEvent is not HashMap is Number : 5.5"},
      {S("x=1"), "mouseEvent is not HashMap is String : x=1"},
      {AmfValue::StrictArray({I(1), S("a")}), "mouseEvent is not HashMap is StrictArray : [1, a]"},
  };
  for (const auto& c : cases) {
    const auto mouse = ReadRdcMouseEvent(c.argument, 0, 0);
    EXPECT_FALSE(mouse.value.has_value());
    EXPECT_EQ(mouse.log.level, Level::Warn);
    EXPECT_EQ(mouse.log.message, c.warning);
    // Both mouse readers call their argument "mouseEvent", so the same warnings hold for each.
    const auto pointer = ReadRdpMouseEvent(c.argument, 0, 0);
    EXPECT_FALSE(pointer.value.has_value());
    EXPECT_EQ(pointer.log.message, c.warning);
  }
  EXPECT_EQ(ReadRdcKeyboardEvent(AmfValue::Null()).log.message, "keyboardEvent is null");
  // Whatever stands in a keyboard event may be what was typed: its length only.
  EXPECT_EQ(ReadRdcKeyboardEvent(AmfValue::Boolean(false)).log.message,
            "keyboardEvent is not HashMap is Boolean : (5 characters)");
  // The length is that of the value's text: "secret" gives 6, as the word "false" gave 5 above.
  EXPECT_EQ(ReadRdcKeyboardEvent(S("secret")).log.message,
            "keyboardEvent is not HashMap is String : (6 characters)");
  EXPECT_EQ(ReadOnStatus(AmfValue::Null()).log.message, "params is null");
  // A whole number beyond 32 bits is named Long and printed without a fraction, while 5.5 above
  // was a Number.
  EXPECT_EQ(ReadOnStatus(N(3e9)).log.message, "params is not HashMap is Long : 3000000000");
}

// "char" is taken as text whatever its kind, so 5 becomes "5", and is then trimmed, which leaves
// nothing of a single space. A missing "char" gives an empty character and the event is kept; a
// null one drops it. So does an "altKeyState" that is no number, even beside a good "char".
TEST(RdcKeyboardEvent, CharIsTrimmedAndModifiersRead) {
  const struct {
    AmfValue map;
    // An empty string is a kept event without a character, which is not the same as no value.
    std::optional<std::string> character;  // none: dropped
    eAltKeyState alt = eAltKeyState::None;
  } cases[] = {
      {AmfValue::Object({{"char", S("a")}}), "a"},
      {AmfValue::Object({{"char", S(" ")}}), ""},
      {AmfValue::Object({{"char", S("b \t")}}), "b"},
      {AmfValue::Object({{"char", S("_ENTER_")}, {"altKeyState", S("7")}}), "_ENTER_",
       eAltKeyState::Shift},
      {AmfValue::Object({{"char", I(5)}}), "5"},
      {AmfValue::Object({{"char", N(3e9)}}), "3000000000"},
      {AmfValue::Object({{"altKeyState", I(0)}, {"x", S("ignored")}}), ""},
      {AmfValue::Object({{"char", AmfValue::Null()}}), std::nullopt},
      {AmfValue::Object({{"char", S("a")}, {"altKeyState", S("Ctrl")}}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = ReadRdcKeyboardEvent(c.map);
    const std::string where = c.map.ToString();
    ASSERT_EQ(out.value.has_value(), c.character.has_value()) << where;
    if (!out.value) {
      EXPECT_EQ(out.log.level, Level::Error) << where;
      // A dropped event has no record to compare.
      continue;
    }
    EXPECT_EQ(out.value->Character(), *c.character) << where;
    EXPECT_EQ(out.value->AltKeyState(), c.alt) << where;
  }
}

// The "event" and "altKeyState" given here would each drop a record in ReadRdcMouseEvent. This
// reader takes nothing but the position, so they do no harm: x is 10 + 1920 and y is -3 + 1080.
TEST(RdpMouseEvent, PositionShiftedAndOtherKeysIgnored) {
  const auto out = ReadRdpMouseEvent(
      AmfValue::Object({{"x", N(10.9)}, {"y", S("-3")}, {"altKeyState", S("not read")},
                        {"event", AmfValue::Null()}}),
      1920, 1080);
  ASSERT_TRUE(out.value.has_value());
  EXPECT_EQ(out.value->X(), 1930);
  EXPECT_EQ(out.value->Y(), 1077);

  // The fraction is cut first, which leaves exactly kMax; adding the origin of 10 must then stop
  // there instead of wrapping to a negative position.
  const auto saturated = ReadRdpMouseEvent(AmfValue::Object({{"x", N(2147483647.5)}}), 10, 0);
  ASSERT_TRUE(saturated.value.has_value());
  EXPECT_EQ(saturated.value->X(), kMax);

  // An object can't be read as a coordinate, so the record is dropped although the missing "x"
  // alone would be fine.
  const auto bad = ReadRdpMouseEvent(AmfValue::Object({{"y", AmfValue::Object()}}), 0, 0);
  EXPECT_FALSE(bad.value.has_value());
  EXPECT_EQ(bad.log.level, Level::Error);
}

// The text under "code" alone picks the notification, and two different codes mean that publishing
// stopped. An unknown code is no failure: it gives a value that says None. Letter case counts in
// the key, so "Code" is the same as no code.
TEST(OnStatus, CodesChooseTheNotification) {
  const struct {
    AmfValue map;
    StatusNotification notification;
    // The log line is the bare code, or "null" when there is none.
    const char* debugLine;
  } cases[] = {
      {AmfValue::Object({{"code", S("NetStream.Publish.Start")}}),
       StatusNotification::PublishStart, "NetStream.Publish.Start"},
      {AmfValue::Object({{"code", S("NetStream.Unpublish.Success")}}),
       StatusNotification::PublishStop, "NetStream.Unpublish.Success"},
      {AmfValue::Object({{"code", S("NetStream.Record.Stop")}}), StatusNotification::PublishStop,
       "NetStream.Record.Stop"},
      {AmfValue::Object({{"code", S("NetStream.Publish.BadName")}}), StatusNotification::None,
       "NetStream.Publish.BadName"},
      {AmfValue::Object({{"Code", S("NetStream.Publish.Start")}}), StatusNotification::None,
       "null"},
      {AmfValue::Object({{"level", S("status")}}), StatusNotification::None, "null"},
      // Some servers send a text client id beside the code: the status still counts.
      {AmfValue::Object({{"level", S("status")}, {"clientid", S("RmU9cXa")},
                         {"code", S("NetStream.Publish.Start")}}),
       StatusNotification::PublishStart, "NetStream.Publish.Start"},
  };
  for (const auto& c : cases) {
    const auto out = ReadOnStatus(c.map);
    // Even a map without a code has a value, so callers must look at the notification and not just
    // at its presence.
    ASSERT_TRUE(out.value.has_value()) << c.map.ToString();
    EXPECT_EQ(out.value->notification, c.notification) << c.map.ToString();
    EXPECT_EQ(out.log.level, Level::Debug);
    EXPECT_EQ(out.log.message, c.debugLine);
  }
}

// Arguments as they come off the wire, not as a test would build them.
TEST(ServerCallArgs, DecodedArguments) {
  // {x: 100.0, event: "MOVE"} written by hand: a whole number arrives as an Integer.
  const std::vector<uint8_t> handWritten = {
      0x03, 0x00, 0x01, 'x', 0x00, 0x40, 0x59, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x05, 'e', 'v', 'e', 'n', 't', 0x02, 0x00, 0x04, 'M', 'O', 'V', 'E',
      0x00, 0x00, 0x09};
  // The decoder reads values until the bytes end, so one object gives exactly one value.
  const auto handValues = rtmp::DecodeAmf0All(handWritten);
  ASSERT_EQ(handValues.size(), 1u);
  const auto mouse = ReadRdcMouseEvent(handValues[0], 1920, 0);
  ASSERT_TRUE(mouse.value.has_value());
  // 100 from the wire plus the origin of 1920.
  EXPECT_EQ(mouse.value->X(), 2020);
  EXPECT_EQ(mouse.value->EventType(), eRdcMouseEvent::Move);

  rtmp::ByteWriter out;
  // "delta" and "altKeyState" refuse fractions, so the doubles 90.0 and 2.0 have to come out of
  // the decoder in a form those keys accept. The negative zero must end as plain 0.
  rtmp::EncodeAmf0(AmfValue::EcmaArray({{"delta", N(90.0)}, {"altKeyState", N(2.0)},
                                        {"x", N(-0.0)}, {"y", N(10.75)}}),
                   out);
  rtmp::EncodeAmf0(S("X"), out);
  rtmp::EncodeAmf0(S("17"), out);
  rtmp::EncodeAmf0(S("Ann"), out);
  // The four values were written one after another with nothing between them, as the arguments of
  // a call are.
  const auto values = rtmp::DecodeAmf0All(out.data());
  ASSERT_EQ(values.size(), 4u);
  const auto wheel = ReadRdcMouseEvent(values[0], 0, 0);
  ASSERT_TRUE(wheel.value.has_value());
  EXPECT_EQ(wheel.value->WheelDirection(), -1);
  EXPECT_EQ(wheel.value->AltKeyState(), eAltKeyState::Ctrl_Alt);
  EXPECT_EQ(wheel.value->X(), 0);
  EXPECT_EQ(wheel.value->Y(), 10);
  // Skipping the map leaves "X", "17", "Ann", the form with the id in second place.
  const auto user = ReadAddRdUsers(std::span(values).subspan(1));
  ASSERT_TRUE(user.value.has_value());
  EXPECT_EQ(user.value->Id(), 17);
  EXPECT_EQ(user.value->Name(), "Ann");
}

}  // namespace
}  // namespace qln
