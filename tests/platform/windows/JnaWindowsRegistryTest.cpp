// The current user's registry reads: values the test writes read back; missing keys, missing
// values and values of another type fail with RegistryError.
#include <gtest/gtest.h>

#include <windows.h>

#include "WinTestWindow.h"
#include "platform/Platform.h"
#include "platform/windows/JnaWindowsRegistry.h"
#include "platform/windows/WinText.h"

namespace qln {
namespace {

class JnaWindowsRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = L"Software\\QuillonTests\\" + test::UniqueMarker(L"Registry");
    keyPath_ = WideToUtf8(key_);
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

  void Write(const wchar_t* name, DWORD type, const void* data, size_t size) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name, type, data,
                              static_cast<DWORD>(size)),
              ERROR_SUCCESS);
  }
  void WriteText(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    Write(name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  }
  void WriteDword(const wchar_t* name, DWORD value) { Write(name, REG_DWORD, &value, sizeof value); }

  std::wstring key_;
  std::string keyPath_;
  JnaWindowsRegistry registry_;
};

TEST_F(JnaWindowsRegistryTest, IntegerValuesReadBack) {
  for (const DWORD value : {DWORD{0}, DWORD{1}, DWORD{0x7fffffff}, DWORD{0xffffffff}}) {
    WriteDword(L"ProxyEnable", value);
    EXPECT_EQ(registry_.GetIntValueCurrentUser(keyPath_, "ProxyEnable"),
              static_cast<int32_t>(value));
  }
}

TEST_F(JnaWindowsRegistryTest, TextValuesReadBackAsUtf8) {
  const struct {
    std::wstring stored;
    DWORD type;
    std::string read;
  } cases[] = {
      {L"proxy.example:3128", REG_SZ, "proxy.example:3128"},
      {L"http=p\u00e5:80;https=p\u00e5:443", REG_SZ, "http=p\xC3\xA5:80;https=p\xC3\xA5:443"},
      {L"", REG_SZ, ""},
      {L"%USERPROFILE%\\proxy", REG_EXPAND_SZ, "%USERPROFILE%\\proxy"},
  };
  for (const auto& c : cases) {
    WriteText(L"ProxyServer", c.stored, c.type);
    EXPECT_EQ(registry_.GetStrValueCurrentUser(keyPath_, "ProxyServer"), c.read);
  }
}

TEST_F(JnaWindowsRegistryTest, LongTextReadsWhole) {
  const std::wstring text(20000, L'p');
  WriteText(L"ProxyServer", text);
  EXPECT_EQ(registry_.GetStrValueCurrentUser(keyPath_, "ProxyServer").size(), text.size());
}

TEST_F(JnaWindowsRegistryTest, TextStoredWithoutTerminatorReads) {
  const std::wstring text = L"host:8080";
  Write(L"ProxyServer", REG_SZ, text.data(), text.size() * sizeof(wchar_t));
  EXPECT_EQ(registry_.GetStrValueCurrentUser(keyPath_, "ProxyServer"), "host:8080");
}

TEST_F(JnaWindowsRegistryTest, MissingKeysAndValuesFail) {
  WriteDword(L"Present", 1);
  EXPECT_THROW(registry_.GetIntValueCurrentUser(keyPath_, "ProxyEnable"), RegistryError);
  EXPECT_THROW(registry_.GetStrValueCurrentUser(keyPath_, "ProxyServer"), RegistryError);
  EXPECT_THROW(registry_.GetIntValueCurrentUser(keyPath_ + "\\Absent", "Present"), RegistryError);
  EXPECT_THROW(registry_.GetStrValueCurrentUser(keyPath_ + "\\Absent", "Present"), RegistryError);
}

TEST_F(JnaWindowsRegistryTest, ValuesOfAnotherTypeFail) {
  WriteText(L"Text", L"1");
  WriteDword(L"Number", 1);
  const uint64_t wide = 1;
  Write(L"Wide", REG_QWORD, &wide, sizeof wide);
  const BYTE bytes[] = {1, 0, 0, 0};
  Write(L"Bytes", REG_BINARY, bytes, sizeof bytes);

  EXPECT_THROW(registry_.GetIntValueCurrentUser(keyPath_, "Text"), RegistryError);
  EXPECT_THROW(registry_.GetIntValueCurrentUser(keyPath_, "Wide"), RegistryError);
  EXPECT_THROW(registry_.GetIntValueCurrentUser(keyPath_, "Bytes"), RegistryError);
  EXPECT_THROW(registry_.GetStrValueCurrentUser(keyPath_, "Number"), RegistryError);
  try {
    registry_.GetStrValueCurrentUser(keyPath_, "Number");
  } catch (const RegistryError& e) {
    EXPECT_NE(std::string(e.what()).find("Number"), std::string::npos) << e.what();
  }
}

TEST_F(JnaWindowsRegistryTest, PlatformRegistryIsTheCurrentUsers) {
  WriteDword(L"ProxyEnable", 1);
  const auto registry = CurrentPlatform().CreateCurrentUserRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->GetIntValueCurrentUser(keyPath_, "ProxyEnable"), 1);
}

}  // namespace
}  // namespace qln
