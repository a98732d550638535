#include "net/AmfText.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "tools/JavaText.h"

namespace qln {
namespace {

using rtmp::AmfValue;

// A number the runtime would have received as a 64-bit integer: whole, beyond the 32-bit range
// (those arrive as Integer) and within the 64-bit one.
std::optional<int64_t> AsLong(const AmfValue& value) {
  if (value.type() != AmfValue::Type::Number) return std::nullopt;
  const double v = value.asNumber();
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!std::isfinite(v) || v != std::trunc(v) || v < -kTwoTo63 || v >= kTwoTo63) {
    return std::nullopt;
  }
  if (v >= INT32_MIN && v <= INT32_MAX) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::string ElementsText(std::span<const AmfValue> elements) {
  std::string text = "[";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) text += ", ";
    text += AmfValueText(elements[i]);
  }
  return text + "]";
}

std::string PropertiesText(const AmfValue::Properties& properties) {
  std::string text = "{";
  for (size_t i = 0; i < properties.size(); ++i) {
    if (i > 0) text += ", ";
    text += properties[i].name + "=" + AmfValueText(properties[i].value);
  }
  return text + "}";
}

}  // namespace

std::string AmfValueText(const AmfValue& value) {
  switch (value.type()) {
    case AmfValue::Type::Null:
    case AmfValue::Type::Undefined: return "null";
    case AmfValue::Type::Boolean: return value.asBoolean() ? "true" : "false";
    case AmfValue::Type::Integer: return std::to_string(value.asInteger());
    case AmfValue::Type::Number: {
      if (const auto whole = AsLong(value)) return std::to_string(*whole);
      return jtext::DoubleToText(value.asNumber());
    }
    case AmfValue::Type::String: return value.asString();
    case AmfValue::Type::StrictArray: return ElementsText(value.elements());
    case AmfValue::Type::Object:
    case AmfValue::Type::EcmaArray:
    case AmfValue::Type::TypedObject: return PropertiesText(value.properties());
    case AmfValue::Type::Date: return value.ToString();
  }
  return value.ToString();
}

std::string_view AmfTypeName(const AmfValue& value) {
  switch (value.type()) {
    case AmfValue::Type::Null: return "Null";
    case AmfValue::Type::Undefined: return "Undefined";
    case AmfValue::Type::Boolean: return "Boolean";
    case AmfValue::Type::Integer: return "Integer";
    case AmfValue::Type::Number: return AsLong(value) ? "Long" : "Number";
    case AmfValue::Type::String: return "String";
    case AmfValue::Type::Object: return "Object";
    case AmfValue::Type::EcmaArray: return "EcmaArray";
    case AmfValue::Type::StrictArray: return "StrictArray";
    case AmfValue::Type::Date: return "Date";
    case AmfValue::Type::TypedObject: return "TypedObject";
  }
  return "Unknown";
}

std::string AmfValuesText(std::span<const AmfValue> values) { return ElementsText(values); }

}  // namespace qln
