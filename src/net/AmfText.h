#pragma once
// How a received AMF0 value reads as text. The server's calls were designed against a runtime
// that read every argument through its text, so "5" and 5 are the same argument, 5.5 reads as
// "5.5" and a whole number beyond the 32-bit range as its decimal digits.
#include <span>
#include <string>
#include <string_view>

#include "net/rtmpcore/Amf0.h"

namespace qln {

// Null and undefined both stand for an absent value.
inline bool IsNone(const rtmp::AmfValue& value) { return value.isNull() || value.isUndefined(); }

// "null" for none, "true"/"false", the decimal digits of a 32-bit integer and of a whole number
// within the 64-bit range, the platform's double text for other numbers ("5.5", "1.0E20",
// "NaN"), the text itself, "[a, b]" for an array, "{name=value, ...}" for a map and the
// compact log form for a date.
std::string AmfValueText(const rtmp::AmfValue& value);

// Several values as an array's text: "[17, Ann]".
std::string AmfValuesText(std::span<const rtmp::AmfValue> values);

// The type named in warnings: "Null", "Undefined", "Boolean", "Integer" (32-bit), "Long" (a
// whole number beyond 32 bits), "Number" (any other number), "String", "Object", "EcmaArray",
// "TypedObject", "StrictArray" or "Date".
std::string_view AmfTypeName(const rtmp::AmfValue& value);

}  // namespace qln
