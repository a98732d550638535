#pragma once
// AMF0 values and their wire coding (the value format of RTMP commands and data messages).
//
// Markers: 0x00 number (IEEE 754 double), 0x01 boolean, 0x02 string (u16 length), 0x03 object
// (name/value pairs up to an empty name and 0x09), 0x05 null, 0x06 undefined, 0x07 reference
// (u16 index of an earlier object), 0x08 ECMA array (u32 count hint, then as an object),
// 0x0A strict array (u32 count, values), 0x0B date (double ms, s16 time zone), 0x0C long
// string (u32 length), 0x0D unsupported, 0x0F XML document (as a long string), 0x10 typed
// object (class name, then as an object). 0x11 switches to AMF3, which we never speak.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/rtmpcore/ByteBuffer.h"

namespace qln::rtmp {

struct AmfProperty;

class AmfValue {
 public:
  enum class Type : uint8_t {
    Null,
    Undefined,
    Boolean,
    Integer,  // a whole number within the 32-bit range; on the wire a number
    Number,
    String,   // written as a long string when longer than 65535 bytes
    Object,
    EcmaArray,
    StrictArray,
    Date,
    TypedObject,
  };
  using Properties = std::vector<AmfProperty>;

  AmfValue();  // null
  AmfValue(const AmfValue&);
  AmfValue(AmfValue&&) noexcept;
  AmfValue& operator=(const AmfValue&);
  AmfValue& operator=(AmfValue&&) noexcept;
  ~AmfValue();

  static AmfValue Null();
  static AmfValue Undefined();
  static AmfValue Boolean(bool v);
  static AmfValue Integer(int32_t v);
  static AmfValue Number(double v);
  static AmfValue String(std::string v);
  // (No default arguments of type Properties: AmfProperty is still incomplete here.)
  static AmfValue Object();
  static AmfValue Object(Properties properties);
  static AmfValue Object(std::initializer_list<AmfProperty> properties);
  static AmfValue EcmaArray();
  static AmfValue EcmaArray(Properties properties);
  static AmfValue StrictArray(std::vector<AmfValue> elements = {});
  static AmfValue Date(double millisecondsSinceEpoch, int16_t timeZone = 0);
  static AmfValue TypedObject(std::string className);
  static AmfValue TypedObject(std::string className, Properties properties);

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  bool isUndefined() const { return type_ == Type::Undefined; }
  bool isBoolean() const { return type_ == Type::Boolean; }
  bool isInteger() const { return type_ == Type::Integer; }
  bool isNumber() const { return type_ == Type::Integer || type_ == Type::Number; }
  bool isString() const { return type_ == Type::String; }
  // Object, ECMA array or typed object: values reached by name.
  bool isMap() const {
    return type_ == Type::Object || type_ == Type::EcmaArray || type_ == Type::TypedObject;
  }
  bool isStrictArray() const { return type_ == Type::StrictArray; }

  // Readers of the held value; each gives the type's zero value for another type.
  bool asBoolean() const { return type_ == Type::Boolean && boolean_; }
  int32_t asInteger() const { return type_ == Type::Integer ? integer_ : 0; }
  double asNumber() const;  // Integer or Number
  const std::string& asString() const;  // String, else empty
  double dateMilliseconds() const { return type_ == Type::Date ? number_ : 0; }
  int16_t dateTimeZone() const { return type_ == Type::Date ? timeZone_ : 0; }
  const std::string& className() const;  // TypedObject, else empty

  // Map members in wire order (empty for a non-map).
  const Properties& properties() const;
  // Value of a map member, or nullptr when absent or not a map.
  const AmfValue* get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name) != nullptr; }
  // Replaces the member of that name or appends it (maps only).
  void set(std::string_view name, AmfValue value);

  // Elements of a strict array (empty otherwise).
  const std::vector<AmfValue>& elements() const;

  // Compact text for logs, e.g. {code: "NetConnection.Connect.Success", level: "status"}.
  std::string ToString() const;

  friend bool operator==(const AmfValue& a, const AmfValue& b);

 private:
  Type type_ = Type::Null;
  bool boolean_ = false;
  int32_t integer_ = 0;
  int16_t timeZone_ = 0;
  double number_ = 0;
  // Texts, members and elements are shared by the copies of a value and never changed in place
  // (set replaces the members): a copy costs nothing, however large the value. So a message
  // that refers back to one value many times (AMF0 references) holds it once.
  std::shared_ptr<const std::string> text_;  // string value or class name
  std::shared_ptr<const Properties> properties_;
  std::shared_ptr<const std::vector<AmfValue>> elements_;
};

struct AmfProperty {
  std::string name;
  AmfValue value;
  friend bool operator==(const AmfProperty&, const AmfProperty&) = default;
};

// Appends one value.
void EncodeAmf0(const AmfValue& value, ByteWriter& out);
Bytes EncodeAmf0(const AmfValue& value);

// Reads AMF0 values one by one from a byte span; references point into values read before by
// the same reader. Malformed input raises DecodeError.
class Amf0Reader {
 public:
  explicit Amf0Reader(std::span<const uint8_t> data) : in_(data) {}
  AmfValue Read();
  bool empty() const { return in_.empty(); }
  size_t remaining() const { return in_.remaining(); }
  uint8_t peekMarker() const { return in_.peek(); }

 private:
  AmfValue ReadValue(int depth);
  AmfValue ReadComplex(uint8_t marker, int depth);
  AmfValue::Properties ReadProperties(int depth);
  std::string ReadText(size_t length);
  // A value that later references may point to, with what it expands into.
  struct Reference {
    AmfValue value;
    size_t valueCount = 0;
    size_t textBytes = 0;
    bool complete = false;
  };
  ByteReader in_;
  std::vector<Reference> references_;
  // What the values read so far expand into, references counted at their full size: whoever
  // walks the values (a log line, a lookup) walks that much.
  size_t valueCount_ = 0;
  size_t textBytes_ = 0;
  size_t copiedTextBytes_ = 0;  // of it, through references
};

// Every value of the span.
std::vector<AmfValue> DecodeAmf0All(std::span<const uint8_t> data);

}  // namespace qln::rtmp
