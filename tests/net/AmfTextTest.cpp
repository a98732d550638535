#include "net/AmfText.h"

#include <gtest/gtest.h>

#include <limits>

namespace qln {
namespace {

using rtmp::AmfValue;

TEST(AmfText, ValuesReadAsTheirText) {
  const struct {
    AmfValue value;
    const char* text;
    const char* type;
  } cases[] = {
      {AmfValue::Null(), "null", "Null"},
      {AmfValue::Undefined(), "null", "Undefined"},
      {AmfValue::Boolean(true), "true", "Boolean"},
      {AmfValue::Integer(5), "5", "Integer"},
      {AmfValue::Integer(-2147483647 - 1), "-2147483648", "Integer"},
      {AmfValue::Number(5.5), "5.5", "Number"},
      {AmfValue::Number(5.0), "5.0", "Number"},
      {AmfValue::Number(-0.5), "-0.5", "Number"},
      {AmfValue::Number(3e9), "3000000000", "Long"},
      {AmfValue::Number(-2147483649.0), "-2147483649", "Long"},
      {AmfValue::Number(1e20), "1.0E20", "Number"},
      {AmfValue::Number(std::numeric_limits<double>::quiet_NaN()), "NaN", "Number"},
      {AmfValue::String(" a "), " a ", "String"},
      {AmfValue::StrictArray({AmfValue::String("17"), AmfValue::Integer(3)}), "[17, 3]",
       "StrictArray"},
      {AmfValue::Object({{"x", AmfValue::Number(1.5)}, {"k", AmfValue::String("v")}}),
       "{x=1.5, k=v}", "Object"},
      {AmfValue::EcmaArray(), "{}", "EcmaArray"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AmfValueText(c.value), c.text) << c.value.ToString();
    EXPECT_EQ(AmfTypeName(c.value), c.type) << c.value.ToString();
  }
}

}  // namespace
}  // namespace qln
