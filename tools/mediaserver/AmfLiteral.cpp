#include "mediaserver/AmfLiteral.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "net/AmfText.h"

namespace qln::mediaserver {
namespace {

using rtmp::AmfValue;

constexpr int kMaxDepth = 32;

class LiteralParser {
 public:
  explicit LiteralParser(std::string_view text) : text_(text) {}

  std::vector<AmfValue> All() {
    std::vector<AmfValue> values;
    SkipSeparators();
    while (pos_ < text_.size()) {
      values.push_back(Value(0));
      SkipSeparators();
    }
    return values;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw LiteralError(what + " at column " + std::to_string(pos_ + 1));
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void SkipSpace() {
    while (!AtEnd() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  void SkipSeparators() {
    while (!AtEnd() && (std::isspace(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == ',')) ++pos_;
  }

  AmfValue Value(int depth) {
    if (depth > kMaxDepth) Fail("nested too deeply");
    SkipSpace();
    const char c = Peek();
    if (c == '"') return AmfValue::String(QuotedText());
    if (c == '[') return Array(depth);
    if (c == '{') return Object(depth);
    if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) return Number();
    const std::string word = Word();
    if (word == "true") return AmfValue::Boolean(true);
    if (word == "false") return AmfValue::Boolean(false);
    if (word == "null") return AmfValue::Null();
    if (word == "undefined") return AmfValue::Undefined();
    Fail(word.empty() ? "a value expected" : "unknown word '" + word + "'");
  }

  std::string Word() {
    const size_t start = pos_;
    while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string QuotedText() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (AtEnd()) Fail("unterminated text");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (AtEnd()) Fail("unterminated text");
      switch (const char e = text_[pos_++]) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case '"':
        case '\\': out.push_back(e); break;
        default: --pos_; Fail(std::string("unknown escape \\") + e);
      }
    }
  }

  AmfValue Number() {
    const size_t start = pos_;
    if (Peek() == '+' || Peek() == '-') ++pos_;
    while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
                        ((text_[pos_] == '-' || text_[pos_] == '+') &&
                         (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E')))) {
      ++pos_;
    }
    std::string token(text_.substr(start, pos_ - start));
    if (!token.empty() && token[0] == '+') token.erase(0, 1);
    const char* first = token.data();
    const char* last = token.data() + token.size();
    int64_t whole = 0;
    if (auto [end, ec] = std::from_chars(first, last, whole); ec == std::errc() && end == last) {
      if (whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()) {
        return AmfValue::Integer(static_cast<int32_t>(whole));
      }
      return AmfValue::Number(static_cast<double>(whole));
    }
    double number = 0;
    if (auto [end, ec] = std::from_chars(first, last, number); ec == std::errc() && end == last) {
      return AmfValue::Number(number);
    }
    pos_ = start;
    Fail("not a number '" + token + "'");
  }

  AmfValue Array(int depth) {
    ++pos_;  // [
    std::vector<AmfValue> elements;
    SkipSeparators();
    while (Peek() != ']') {
      if (AtEnd()) Fail("']' expected");
      elements.push_back(Value(depth + 1));
      SkipSeparators();
    }
    ++pos_;
    return AmfValue::StrictArray(std::move(elements));
  }

  AmfValue Object(int depth) {
    ++pos_;  // {
    AmfValue::Properties properties;
    SkipSeparators();
    while (Peek() != '}') {
      if (AtEnd()) Fail("'}' expected");
      std::string key = Peek() == '"' ? QuotedText() : Word();
      if (key.empty()) Fail("a key expected");
      SkipSpace();
      if (Peek() != ':') Fail("':' expected");
      ++pos_;
      properties.push_back({std::move(key), Value(depth + 1)});
      SkipSeparators();
    }
    ++pos_;
    return AmfValue::Object(std::move(properties));
  }

  std::string_view text_;
  size_t pos_ = 0;
};

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<AmfValue> ParseAmfLiterals(std::string_view text) { return LiteralParser(text).All(); }

std::string TypedText(const AmfValue& value) {
  std::string out(AmfTypeName(value));
  switch (value.type()) {
    case AmfValue::Type::Null:
    case AmfValue::Type::Undefined: return out;
    case AmfValue::Type::String: return out + " " + Quoted(value.asString());
    case AmfValue::Type::StrictArray: return out + " " + TypedText(value.elements());
    case AmfValue::Type::TypedObject: out += " " + value.className(); [[fallthrough]];
    case AmfValue::Type::Object:
    case AmfValue::Type::EcmaArray: {
      out += " {";
      const auto& properties = value.properties();
      for (size_t i = 0; i < properties.size(); ++i) {
        if (i > 0) out += ", ";
        out += properties[i].name + ": " + TypedText(properties[i].value);
      }
      return out + "}";
    }
    default: return out + " " + AmfValueText(value);
  }
}

std::string TypedText(const std::vector<AmfValue>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += TypedText(values[i]);
  }
  return out + "]";
}

}  // namespace qln::mediaserver
