#include "net/rtmpcore/Amf0.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace qln::rtmp {
namespace {

enum Marker : uint8_t {
  kNumber = 0x00,
  kBoolean = 0x01,
  kString = 0x02,
  kObject = 0x03,
  kMovieClip = 0x04,  // reserved, never sent
  kNull = 0x05,
  kUndefined = 0x06,
  kReference = 0x07,
  kEcmaArray = 0x08,
  kObjectEnd = 0x09,
  kStrictArray = 0x0A,
  kDate = 0x0B,
  kLongString = 0x0C,
  kUnsupported = 0x0D,
  kRecordSet = 0x0E,  // reserved, never sent
  kXmlDocument = 0x0F,
  kTypedObject = 0x10,
  kAvmPlus = 0x11,
};

constexpr size_t kMaxShortString = 0xFFFF;
// Hostile input must not make us recurse or copy without bound: nesting depth and the number
// of values a message may expand into (references copy earlier values).
constexpr int kMaxDepth = 64;
constexpr size_t kMaxValues = 1u << 16;
// Text that references copy, in bytes: a reference to an object holding a long string is three
// bytes on the wire, so counting values alone lets a message expand into gigabytes.
constexpr size_t kMaxCopiedTextBytes = 16u << 20;

void WriteShortString(ByteWriter& out, std::string_view s) {
  if (s.size() > kMaxShortString) throw std::length_error("AMF0 name longer than 65535 bytes");
  out.u16(static_cast<uint16_t>(s.size()));
  out.text(s);
}

void WriteProperties(ByteWriter& out, const AmfValue::Properties& properties) {
  for (const auto& p : properties) {
    WriteShortString(out, p.name);
    EncodeAmf0(p.value, out);
  }
  out.u16(0);
  out.u8(kObjectEnd);
}

bool IsWhole32(double v) {
  return std::isfinite(v) && v == std::trunc(v) &&
         v >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
         v <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

std::string NumberText(double v) { return fmt::format("{}", v); }

// Appends the text of the value to `out`: one pass over a value however deeply nested, so
// that writing it costs about the size of its text (a text built per level and copied into
// the level above costs that once per level).
void AppendText(const AmfValue& value, std::string& out) {
  using Type = AmfValue::Type;
  switch (value.type()) {
    case Type::Null: out += "null"; return;
    case Type::Undefined: out += "undefined"; return;
    case Type::Boolean: out += value.asBoolean() ? "true" : "false"; return;
    case Type::Integer: out += std::to_string(value.asInteger()); return;
    case Type::Number: out += NumberText(value.asNumber()); return;
    case Type::String:
      out += '"';
      out += value.asString();
      out += '"';
      return;
    case Type::TypedObject:
      out += value.className();
      [[fallthrough]];
    case Type::Object:
    case Type::EcmaArray: {
      out += '{';
      const auto& properties = value.properties();
      for (size_t i = 0; i < properties.size(); ++i) {
        if (i) out += ", ";
        out += properties[i].name;
        out += ": ";
        AppendText(properties[i].value, out);
      }
      out += '}';
      return;
    }
    case Type::Date: out += "Date(" + NumberText(value.dateMilliseconds()) + ")"; return;
    case Type::StrictArray: {
      out += '[';
      const auto& elements = value.elements();
      for (size_t i = 0; i < elements.size(); ++i) {
        if (i) out += ", ";
        AppendText(elements[i], out);
      }
      out += ']';
      return;
    }
  }
  out += '?';
}

const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

template <typename T>
std::shared_ptr<const T> Shared(T value) {
  return std::make_shared<const T>(std::move(value));
}

}  // namespace

AmfValue::AmfValue() = default;
AmfValue::AmfValue(const AmfValue&) = default;
AmfValue::AmfValue(AmfValue&&) noexcept = default;
AmfValue& AmfValue::operator=(const AmfValue&) = default;
AmfValue& AmfValue::operator=(AmfValue&&) noexcept = default;
AmfValue::~AmfValue() = default;

AmfValue AmfValue::Null() { return {}; }

AmfValue AmfValue::Undefined() {
  AmfValue v;
  v.type_ = Type::Undefined;
  return v;
}

AmfValue AmfValue::Boolean(bool b) {
  AmfValue v;
  v.type_ = Type::Boolean;
  v.boolean_ = b;
  return v;
}

AmfValue AmfValue::Integer(int32_t i) {
  AmfValue v;
  v.type_ = Type::Integer;
  v.integer_ = i;
  return v;
}

AmfValue AmfValue::Number(double d) {
  AmfValue v;
  v.type_ = Type::Number;
  v.number_ = d;
  return v;
}

AmfValue AmfValue::String(std::string s) {
  AmfValue v;
  v.type_ = Type::String;
  v.text_ = Shared(std::move(s));
  return v;
}

AmfValue AmfValue::Object() { return Object(Properties{}); }
AmfValue AmfValue::EcmaArray() { return EcmaArray(Properties{}); }
AmfValue AmfValue::TypedObject(std::string className) {
  return TypedObject(std::move(className), Properties{});
}

AmfValue AmfValue::Object(Properties properties) {
  AmfValue v;
  v.type_ = Type::Object;
  v.properties_ = Shared(std::move(properties));
  return v;
}

AmfValue AmfValue::Object(std::initializer_list<AmfProperty> properties) {
  return Object(Properties(properties));
}

AmfValue AmfValue::EcmaArray(Properties properties) {
  AmfValue v = Object(std::move(properties));
  v.type_ = Type::EcmaArray;
  return v;
}

AmfValue AmfValue::StrictArray(std::vector<AmfValue> elements) {
  AmfValue v;
  v.type_ = Type::StrictArray;
  v.elements_ = Shared(std::move(elements));
  return v;
}

AmfValue AmfValue::Date(double millisecondsSinceEpoch, int16_t timeZone) {
  AmfValue v;
  v.type_ = Type::Date;
  v.number_ = millisecondsSinceEpoch;
  v.timeZone_ = timeZone;
  return v;
}

AmfValue AmfValue::TypedObject(std::string className, Properties properties) {
  AmfValue v = Object(std::move(properties));
  v.type_ = Type::TypedObject;
  v.text_ = Shared(std::move(className));
  return v;
}

double AmfValue::asNumber() const {
  if (type_ == Type::Integer) return integer_;
  if (type_ == Type::Number) return number_;
  return 0;
}

const std::string& AmfValue::asString() const {
  return type_ == Type::String && text_ ? *text_ : EmptyText();
}

const std::string& AmfValue::className() const {
  return type_ == Type::TypedObject && text_ ? *text_ : EmptyText();
}

const AmfValue::Properties& AmfValue::properties() const {
  static const Properties empty;
  return properties_ ? *properties_ : empty;
}

const std::vector<AmfValue>& AmfValue::elements() const {
  static const std::vector<AmfValue> empty;
  return elements_ ? *elements_ : empty;
}

const AmfValue* AmfValue::get(std::string_view name) const {
  if (!isMap()) return nullptr;
  for (const auto& p : properties()) {
    if (p.name == name) return &p.value;
  }
  return nullptr;
}

void AmfValue::set(std::string_view name, AmfValue value) {
  if (!isMap()) return;
  // Other copies keep the members they had.
  Properties members = properties();
  auto it = std::find_if(members.begin(), members.end(),
                         [&](const AmfProperty& p) { return p.name == name; });
  if (it != members.end()) {
    it->value = std::move(value);
  } else {
    members.push_back({std::string(name), std::move(value)});
  }
  properties_ = Shared(std::move(members));
}

std::string AmfValue::ToString() const {
  std::string out;
  AppendText(*this, out);
  return out;
}

bool operator==(const AmfValue& a, const AmfValue& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case AmfValue::Type::Null:
    case AmfValue::Type::Undefined: return true;
    case AmfValue::Type::Boolean: return a.boolean_ == b.boolean_;
    case AmfValue::Type::Integer: return a.integer_ == b.integer_;
    case AmfValue::Type::Number: return a.number_ == b.number_;
    case AmfValue::Type::String: return a.asString() == b.asString();
    case AmfValue::Type::Date: return a.number_ == b.number_ && a.timeZone_ == b.timeZone_;
    case AmfValue::Type::StrictArray: return a.elements() == b.elements();
    case AmfValue::Type::Object:
    case AmfValue::Type::EcmaArray:
    case AmfValue::Type::TypedObject:
      return a.className() == b.className() && a.properties() == b.properties();
  }
  return false;
}

void EncodeAmf0(const AmfValue& value, ByteWriter& out) {
  using Type = AmfValue::Type;
  switch (value.type()) {
    case Type::Null: out.u8(kNull); break;
    case Type::Undefined: out.u8(kUndefined); break;
    case Type::Boolean:
      out.u8(kBoolean);
      out.u8(value.asBoolean() ? 1 : 0);
      break;
    case Type::Integer:
    case Type::Number:
      out.u8(kNumber);
      out.f64(value.asNumber());
      break;
    case Type::String: {
      const auto& s = value.asString();
      if (s.size() > kMaxShortString) {
        out.u8(kLongString);
        out.u32(static_cast<uint32_t>(s.size()));
        out.text(s);
      } else {
        out.u8(kString);
        WriteShortString(out, s);
      }
      break;
    }
    case Type::Object:
      out.u8(kObject);
      WriteProperties(out, value.properties());
      break;
    case Type::EcmaArray:
      out.u8(kEcmaArray);
      out.u32(static_cast<uint32_t>(value.properties().size()));
      WriteProperties(out, value.properties());
      break;
    case Type::TypedObject:
      out.u8(kTypedObject);
      WriteShortString(out, value.className());
      WriteProperties(out, value.properties());
      break;
    case Type::StrictArray:
      out.u8(kStrictArray);
      out.u32(static_cast<uint32_t>(value.elements().size()));
      for (const auto& e : value.elements()) EncodeAmf0(e, out);
      break;
    case Type::Date:
      out.u8(kDate);
      out.f64(value.dateMilliseconds());
      out.u16(static_cast<uint16_t>(value.dateTimeZone()));
      break;
  }
}

Bytes EncodeAmf0(const AmfValue& value) {
  ByteWriter out;
  EncodeAmf0(value, out);
  return out.take();
}

AmfValue Amf0Reader::Read() { return ReadValue(0); }

std::string Amf0Reader::ReadText(size_t length) {
  std::string text = in_.text(length);
  textBytes_ += text.size();
  return text;
}

AmfValue::Properties Amf0Reader::ReadProperties(int depth) {
  AmfValue::Properties properties;
  for (;;) {
    const uint16_t nameLength = in_.u16();
    if (nameLength == 0 && in_.peek() == kObjectEnd) {
      in_.u8();
      return properties;
    }
    std::string name = ReadText(nameLength);
    properties.push_back({std::move(name), ReadValue(depth + 1)});
  }
}

AmfValue Amf0Reader::ReadValue(int depth) {
  if (depth > kMaxDepth) throw DecodeError("AMF0 values nested too deeply");
  if (++valueCount_ > kMaxValues) throw DecodeError("AMF0 input expands to too many values");
  const uint8_t marker = in_.u8();
  switch (marker) {
    case kNumber: {
      const double v = in_.f64();
      return IsWhole32(v) ? AmfValue::Integer(static_cast<int32_t>(v)) : AmfValue::Number(v);
    }
    case kBoolean: return AmfValue::Boolean(in_.u8() != 0);
    case kString: return AmfValue::String(ReadText(in_.u16()));
    case kLongString:
    case kXmlDocument: return AmfValue::String(ReadText(in_.u32()));
    case kNull: return AmfValue::Null();
    case kUndefined:
    case kUnsupported: return AmfValue::Undefined();
    case kDate: {
      const double ms = in_.f64();
      return AmfValue::Date(ms, static_cast<int16_t>(in_.u16()));
    }
    case kObject:
    case kEcmaArray:
    case kTypedObject:
    case kStrictArray: return ReadComplex(marker, depth);
    case kReference: {
      const uint16_t index = in_.u16();
      if (index >= references_.size() || !references_[index].complete) {
        throw DecodeError("AMF0 reference to an unknown or unfinished value");
      }
      const Reference& target = references_[index];
      valueCount_ += target.valueCount;
      if (valueCount_ > kMaxValues) throw DecodeError("AMF0 input expands to too many values");
      textBytes_ += target.textBytes;
      copiedTextBytes_ += target.textBytes;
      if (copiedTextBytes_ > kMaxCopiedTextBytes) {
        throw DecodeError("AMF0 references copy too much text");
      }
      return target.value;  // shares what it points to
    }
    case kAvmPlus: throw DecodeError("AMF3 values are not supported");
    default: throw DecodeError("unknown AMF0 marker " + std::to_string(marker));
  }
}

AmfValue Amf0Reader::ReadComplex(uint8_t marker, int depth) {
  // The reference index of a complex value is taken when it starts; what it expands into is
  // what reading it added (this value itself was counted by the caller).
  const size_t slot = references_.size();
  references_.push_back({});
  const size_t valuesBefore = valueCount_ - 1;
  const size_t textBefore = textBytes_;
  AmfValue v;
  if (marker == kObject) {
    v = AmfValue::Object(ReadProperties(depth));
  } else if (marker == kEcmaArray) {
    in_.u32();  // count hint; the end marker is what counts
    v = AmfValue::EcmaArray(ReadProperties(depth));
  } else if (marker == kTypedObject) {
    std::string className = ReadText(in_.u16());
    v = AmfValue::TypedObject(std::move(className), ReadProperties(depth));
  } else {
    const uint32_t count = in_.u32();
    if (count > in_.remaining()) throw DecodeError("AMF0 strict array longer than its input");
    std::vector<AmfValue> elements;
    elements.reserve(count);
    for (uint32_t i = 0; i < count; ++i) elements.push_back(ReadValue(depth + 1));
    v = AmfValue::StrictArray(std::move(elements));
  }
  references_[slot] = {v, valueCount_ - valuesBefore, textBytes_ - textBefore, true};
  return v;
}

std::vector<AmfValue> DecodeAmf0All(std::span<const uint8_t> data) {
  Amf0Reader reader(data);
  std::vector<AmfValue> values;
  while (!reader.empty()) values.push_back(reader.Read());
  return values;
}

}  // namespace qln::rtmp
