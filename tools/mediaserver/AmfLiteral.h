#pragma once
// AMF0 values as people write them in a script, and as the stand-in logs what it received.
//
// Literals: "text" (escapes \" \\ \n \t), 12 (Integer), -1.5 or 2e3 (Number), true, false, null,
// undefined, [a, b] (strict array), {key: value, "other key": value} (object); values are
// separated by commas or white space.
//
// Typed text: every value with its type, e.g. Integer 1920, Number 1.5, String "Alice",
// Object {x: Integer 10, event: String "MOVE"}, StrictArray [String "12"], Null.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/rtmpcore/Amf0.h"

namespace qln::mediaserver {

class LiteralError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every value of the text; throws LiteralError with the position of what does not parse.
std::vector<rtmp::AmfValue> ParseAmfLiterals(std::string_view text);

std::string TypedText(const rtmp::AmfValue& value);
// "[Integer 1920, Integer 1080]"
std::string TypedText(const std::vector<rtmp::AmfValue>& values);

}  // namespace qln::mediaserver
