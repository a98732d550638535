// The system's proxy selection on Windows: WinHTTP's proxy lists and bypass lists read as the
// browser reads them, and the current user's settings as the test writes them.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/Platform.h"
#include "platform/windows/WinHttpProxySelector.h"

namespace qln {
namespace {

using Type = SystemProxy::eType;
using namespace winhttp;

SystemProxy Http(std::string host, int port) { return {Type::Http, std::move(host), port}; }

TEST(WinHttpProxyListTest, EntriesForTheSchemeElseForEveryScheme) {
  const SystemProxy other{Type::Other, {}, 0};
  const struct {
    const char* list;
    const char* scheme;
    std::vector<SystemProxy> proxies;
  } cases[] = {
      {"proxy:3128", "https", {Http("proxy", 3128)}},
      {"proxy", "http", {Http("proxy", 80)}},
      {"http=web:80;https=secure:8443", "https", {Http("secure", 8443)}},
      {"http=web:80;https=secure:8443", "http", {Http("web", 80)}},
      {"HTTP=web:80 all:81", "http", {Http("web", 80)}},
      {"ftp=files:21;all:81", "https", {Http("all", 81)}},
      {"http://a:1; b:2", "http", {Http("a", 1), Http("b", 2)}},
      {"[::1]:3128", "http", {Http("::1", 3128)}},
      {"socks=s:1080", "https", {other}},
      {"https=secure:x", "https", {other}},
      {"ftp=files:21", "https", {}},
      {"", "http", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxiesFor(c.list, c.scheme), c.proxies) << c.list << " for " << c.scheme;
  }
}

TEST(WinHttpProxyListTest, BypassListsMatchHostsAsTheBrowserDoes) {
  const struct {
    const char* list;
    const char* host;
    bool bypassed;
  } cases[] = {
      {"<local>", "intranet", true},
      {"<local>", "media.example.com", false},
      {"*.example.com", "media.example.com", true},
      {"*.example.com", "example.com", false},
      {"*.EXAMPLE.com", "Media.Example.COM", true},
      {"10.*;192.168.*", "10.1.2.3", true},
      {"10.*;192.168.*", "110.1.2.3", false},
      {"https://secure.example.com:443", "secure.example.com", true},
      {"a.com b.com", "b.com", true},
      {"", "anything", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Bypasses(c.list, c.host), c.bypassed) << c.list << " " << c.host;
}

TEST(WinHttpProxyListTest, UrlGivesItsSchemeAndHost) {
  EXPECT_EQ(SchemeAndHost("HTTPS://Media.Example.com:8443/a?b").scheme, "https");
  EXPECT_EQ(SchemeAndHost("HTTPS://Media.Example.com:8443/a?b").host, "media.example.com");
  EXPECT_EQ(SchemeAndHost("http://user:pw@host/x").host, "host");
  EXPECT_EQ(SchemeAndHost("http://[fe80::1]:80/").host, "fe80::1");
  EXPECT_EQ(SchemeAndHost("no scheme").host, "");
}

// The current user's settings as Windows keeps them: a binary value whose layout is a version,
// a counter, flags, then the proxy list and the bypass list, each as a length and ASCII text.
class WinHttpProxySelectorTest : public ::testing::Test {
 protected:
  static constexpr wchar_t kConnections[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr DWORD kVersion = 0x46;
  static constexpr DWORD kDirect = 1, kManualProxy = 2;

  void SetUp() override {
    DWORD size = 0;
    had_ = RegGetValueW(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings",
                        RRF_RT_REG_BINARY, nullptr, nullptr, &size) == ERROR_SUCCESS;
    if (had_) {
      saved_.resize(size);
      RegGetValueW(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings",
                   RRF_RT_REG_BINARY, nullptr, saved_.data(), &size);
    }
  }
  void TearDown() override {
    if (had_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings", REG_BINARY,
                      saved_.data(), static_cast<DWORD>(saved_.size()));
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings");
    }
  }

  static void Write(DWORD flags, const std::string& proxy, const std::string& bypass) {
    std::vector<uint8_t> value;
    const auto dword = [&](DWORD v) {
      for (int i = 0; i < 4; ++i) value.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const auto text = [&](const std::string& t) {
      dword(static_cast<DWORD>(t.size()));
      value.insert(value.end(), t.begin(), t.end());
    };
    dword(kVersion);
    dword(1);
    dword(flags);
    text(proxy);
    text(bypass);
    dword(0);  // no PAC script address
    value.resize(value.size() + 32, 0);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings",
                              REG_BINARY, value.data(), static_cast<DWORD>(value.size())),
              ERROR_SUCCESS);
  }

  bool had_ = false;
  std::vector<uint8_t> saved_;
  WinHttpProxySelector selector_;
};

TEST_F(WinHttpProxySelectorTest, ManualProxyServesAllButTheBypassedHosts) {
  Write(kDirect | kManualProxy, "http=web.proxy:8080;https=secure.proxy:8443", "<local>;*.corp");
  EXPECT_EQ(selector_.Select("https://media.example.com/"),
            (std::vector<SystemProxy>{Http("secure.proxy", 8443)}));
  EXPECT_EQ(selector_.Select("http://media.example.com/"),
            (std::vector<SystemProxy>{Http("web.proxy", 8080)}));
  EXPECT_EQ(selector_.Select("https://intranet/"), (std::vector<SystemProxy>{SystemProxy{}}));
  EXPECT_EQ(selector_.Select("https://wiki.corp/"), (std::vector<SystemProxy>{SystemProxy{}}));
}

TEST_F(WinHttpProxySelectorTest, NoProxyIsDirect) {
  Write(kDirect, "", "");
  EXPECT_EQ(selector_.Select("https://media.example.com/"),
            (std::vector<SystemProxy>{SystemProxy{}}));
}

TEST(WinHttpProxySelectorPlatformTest, PlatformSelectorIsWinHttps) {
  auto selector = CurrentPlatform().CreateSystemProxySelector();
  EXPECT_NE(dynamic_cast<WinHttpProxySelector*>(selector.get()), nullptr);
}

}  // namespace
}  // namespace qln
