#include "settings/Options.h"
#include "settings/Version.h"

#include <gtest/gtest.h>

#include <regex>

namespace qln {
namespace {

TEST(Options, NewRecordHasTheDefaults) {
  const Options o("Linux");
  EXPECT_EQ(o.Port(), "1935");
  EXPECT_EQ(o.UserID(), "-1");
  EXPECT_EQ(o.Protocol(), "");
  EXPECT_EQ(o.Domaine(), "");
  EXPECT_EQ(o.StreamName(), "");
  EXPECT_EQ(o.Version(), "");
  EXPECT_FALSE(o.HideRdc());
  EXPECT_FALSE(o.IsDetectionMode());
  EXPECT_FALSE(o.isConnectByProxy());
}

TEST(Options, OperatingSystemFlagsFollowTheName) {
  const struct {
    const char* name;
    bool mac, win, linux;
  } cases[] = {
      {"Linux", false, false, true},       {"Windows 10", false, true, false},
      {"Mac OS X", true, false, false},    {"AIX", false, false, false},
      {"xaix", false, false, true},        {"SunOS unix", false, false, true},
      {"Darwin win mac", true, true, false},
  };
  for (const auto& c : cases) {
    const Options o(c.name);
    EXPECT_EQ(o.IsMac(), c.mac) << c.name;
    EXPECT_EQ(o.IsWin(), c.win) << c.name;
    EXPECT_EQ(o.IsLinux(), c.linux) << c.name;
  }
}

TEST(Options, StreamNameGetsARandomSuffixOnlyWithAVersion) {
  Options plain("Linux");
  plain.SetStreamName("room");
  EXPECT_EQ(plain.StreamName(), "room");

  const std::regex suffixed("(room|QLN)_[0-9a-f]{8}");
  Options a("Linux"), b("Linux");
  a.SetVersion("8.5.1.0");
  b.SetVersion("8.5.1.0");
  a.SetStreamName("room");
  b.SetStreamName("room");
  EXPECT_TRUE(std::regex_match(a.StreamName(), suffixed)) << a.StreamName();
  EXPECT_NE(a.StreamName(), b.StreamName());
  for (const char* name : {"f", ""}) {
    Options o("Linux");
    o.SetVersion("8.5.1.0");
    o.SetStreamName(name);
    EXPECT_EQ(o.StreamName().substr(0, 4), "QLN_") << name;
    EXPECT_TRUE(std::regex_match(o.StreamName(), suffixed));
  }
}

TEST(Options, TrimFolderAddsOneSeparator) {
  EXPECT_EQ(Options::getTrimFolder("/tmp"), "/tmp/");
  EXPECT_EQ(Options::getTrimFolder("/tmp/"), "/tmp/");
}

TEST(Version, ComparisonTable) {
  const struct {
    const char* current;
    const char* required;
    bool expected;
  } cases[] = {
      {"7.0.0.0", "7.0.0.0", true},   {"10.0.0.0", "9.5.1.1120", true},
      {"8,5,1,0", "8.5.1.0", true},   {"6.9.9.9", "7.0.0.0", false},
      {"7", "7.0.0.0", true},         {"7.0.0.0.0", "7.0.0.0", false},
      {"9.0.0.0.1", "7.0.0.0", false}, {"", "7.0.0.0", false},
      {"7.0.0.0", "", false},         {"8.5", "8.5.1.0", true},
      {"7.0.", "7.0.0.0", true},      {"7.x.0.0", "7.0.0.0", false},
      {"7..0.0", "7.0.0.0", false},   {"8.4.9.9", "8.5.1.0", false},
      // Texts without a digit are no versions.
      {"...", "7.0.0.0", false},      {".", "7.0.0.0", false},
      {",,", "7.0.0.0", false},       {"abc", "7.0.0.0", false},
      {"7.0.0.0", "...", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Version::CheckIsValidVersion(c.current, c.required), c.expected)
        << c.current << " vs " << c.required;
  }
  EXPECT_EQ(Version::GetVersion(), "9.5.1.1120");
}

}  // namespace
}  // namespace qln
