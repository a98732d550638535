#include "net/NetResult.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

using rtmp::AmfValue;

TEST(NetResult, ReadsEveryKnownField) {
  const NetResult r = NetResult::Read(AmfValue::Object({
      {"level", AmfValue::String("status")},
      {"code", AmfValue::String("NetConnection.Connect.Success")},
      {"description", AmfValue::String("Connection succeeded.")},
      {"details", AmfValue::String("d")},
      {"application", AmfValue::String("app")},
      {"clientid", AmfValue::Integer(42)},
      {"capabilities", AmfValue::String("31")},
      {"mode", AmfValue::Integer(1)},
      {"objectEncoding", AmfValue::Integer(0)},
  }));
  EXPECT_EQ(r.Level(), "status");
  EXPECT_EQ(r.Code(), "NetConnection.Connect.Success");
  EXPECT_EQ(r.Description(), "Connection succeeded.");
  EXPECT_EQ(r.Details(), "d");
  EXPECT_EQ(r.Application(), "app");
  EXPECT_EQ(r.ClientID(), 42);
  EXPECT_EQ(r.Capabilities(), 31);
  EXPECT_EQ(r.Mode(), 1);
}

TEST(NetResult, ATextClientIdIsSkippedAndTheRestKept) {
  const NetResult r = NetResult::Read(AmfValue::Object({
      {"clientid", AmfValue::String("WdHkZ3xq")},
      {"code", AmfValue::String("NetStream.Publish.Start")},
      {"mode", AmfValue::String("1.5")},
  }));
  EXPECT_FALSE(r.ClientID().has_value());
  EXPECT_FALSE(r.Mode().has_value());
  EXPECT_EQ(r.Code(), "NetStream.Publish.Start");
}

TEST(NetResult, OnlyLowerCaseKeysAndTextOrIntegerValuesCount) {
  const NetResult capitalised = NetResult::Read(AmfValue::Object({
      {"Code", AmfValue::String("NetConnection.Connect.Success")},
      {"LEVEL", AmfValue::String("status")},
  }));
  EXPECT_FALSE(capitalised.Code().has_value());
  EXPECT_FALSE(capitalised.Level().has_value());

  // A capitalised key finds the lower-case entry of the same name.
  const NetResult both = NetResult::Read(AmfValue::Object({
      {"Code", AmfValue::String("upper")},
      {"code", AmfValue::String("lower")},
  }));
  EXPECT_EQ(both.Code(), "lower");

  const NetResult wrongTypes = NetResult::Read(AmfValue::Object({
      {"clientid", AmfValue::Number(1.5)},
      {"code", AmfValue::Boolean(true)},
      {"level", AmfValue::Null()},
      {"description", AmfValue::Object()},
      {"capabilities", AmfValue::Number(3e9)},
  }));
  EXPECT_FALSE(wrongTypes.ClientID().has_value());
  EXPECT_FALSE(wrongTypes.Code().has_value());
  EXPECT_FALSE(wrongTypes.Level().has_value());
  EXPECT_FALSE(wrongTypes.Description().has_value());
  EXPECT_FALSE(wrongTypes.Capabilities().has_value());
}

TEST(NetResult, AnIntegerCodeReadsAsItsText) {
  const NetResult r = NetResult::Read(AmfValue::EcmaArray({{"code", AmfValue::Integer(7)}}));
  EXPECT_EQ(r.Code(), "7");
}

TEST(NetResult, NotAMapGivesAnEmptyResult) {
  const NetResult r = NetResult::Read(AmfValue::String("code"));
  EXPECT_FALSE(r.Code().has_value());
  EXPECT_FALSE(r.ClientID().has_value());
}

}  // namespace
}  // namespace qln
