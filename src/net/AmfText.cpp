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

void AppendValueText(const AmfValue& value, std::string& out);

void AppendElementsText(std::span<const AmfValue> elements, std::string& out) {
  out += '[';
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += ", ";
    AppendValueText(elements[i], out);
  }
  out += ']';
}

// Appends the text of the value to `out`: one pass however deeply the value is nested, so that
// a hostile command costs about the size of its text, not that once per level.
void AppendValueText(const AmfValue& value, std::string& out) {
  switch (value.type()) {
    case AmfValue::Type::String: out += value.asString(); return;
    case AmfValue::Type::StrictArray: return AppendElementsText(value.elements(), out);
    case AmfValue::Type::Object:
    case AmfValue::Type::EcmaArray:
    case AmfValue::Type::TypedObject: {
      out += '{';
      const auto& properties = value.properties();
      for (size_t i = 0; i < properties.size(); ++i) {
        if (i > 0) out += ", ";
        out += properties[i].name;
        out += '=';
        AppendValueText(properties[i].value, out);
      }
      out += '}';
      return;
    }
    default: out += AmfValueText(value); return;
  }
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
    case AmfValue::Type::StrictArray:
    case AmfValue::Type::Object:
    case AmfValue::Type::EcmaArray:
    case AmfValue::Type::TypedObject: {
      std::string text;
      AppendValueText(value, text);
      return text;
    }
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

std::string AmfValuesText(std::span<const AmfValue> values) {
  std::string text;
  AppendElementsText(values, text);
  return text;
}

}  // namespace qln
