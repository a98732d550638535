// Proxy discovery: the order of the sources by how the program was started, the first that
// finds a proxy winning, the registry value's forms, the settings file's faults, and the
// system selection of this desktop (libproxy) reading the proxy environment variables.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "DesktopProxyDiscovery.h"
#include "net/ProxyManager.h"
#include "platform/Platform.h"
#include "support/fakes/CapturedLog.h"
#include "support/fakes/TestEnv.h"
#include "tools/PropertyStore.h"

namespace qln {
namespace {

using test::DesktopProxyDiscoveryTest;

class FakeRegistry final : public IRegistry {
 public:
  std::map<std::string, int32_t> ints;
  std::map<std::string, std::string> texts;
  int reads = 0;

  int32_t GetIntValueCurrentUser(const std::string& key, const std::string& name) override {
    ++reads;
    EXPECT_EQ(key, ProxyManager::winRegPath);
    if (!ints.count(name)) throw RegistryError("no value " + name);
    return ints.at(name);
  }
  std::string GetStrValueCurrentUser(const std::string& key, const std::string& name) override {
    ++reads;
    EXPECT_EQ(key, ProxyManager::winRegPath);
    if (!texts.count(name)) throw RegistryError("no value " + name);
    return texts.at(name);
  }
};

class FakeSystemProxy final : public ISystemProxySelector {
 public:
  std::vector<SystemProxy> answer;
  bool fails = false;
  std::vector<std::string> asked;

  std::vector<SystemProxy> Select(const std::string& url) override {
    asked.push_back(url);
    if (fails) throw std::runtime_error("settings unreadable");
    return answer;
  }
};

SystemProxy Http(std::string host, int port) { return {SystemProxy::eType::Http, std::move(host), port}; }

void ClearProperties() { test::ClearProxyProperties(); }

class ProxyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearProperties(); }
  void TearDown() override { ClearProperties(); }

  // Windows with the native layer, the settings folder of this test, the two fakes.
  ProxySources Sources(bool embedded = false) {
    ProxySources sources;
    sources.isWindows = true;
    sources.settingsFolders = {dir_ / "first", dir_ / "second"};
    sources.isPageEmbedded = [embedded] { return embedded; };
    sources.nativeLayerLoaded = [] { return true; };
    sources.registry = registry_;
    sources.systemProxy = system_;
    return sources;
  }

  void WriteSettings(const std::string& folder, const std::string& text) {
    std::filesystem::create_directories(dir_ / folder);
    test::WriteFile(dir_ / folder / "proxy.properties", text);
  }
  void RegistryNames(const std::string& server) {
    registry_->ints["ProxyEnable"] = 1;
    registry_->texts["ProxyServer"] = server;
  }

  // What the test has logged, a line each.
  std::string Log() const {
    std::string text;
    for (const auto& line : log_.Lines()) text += line + "\n";
    return text;
  }

  test::TempDir dir_;
  std::shared_ptr<FakeRegistry> registry_ = std::make_shared<FakeRegistry>();
  std::shared_ptr<FakeSystemProxy> system_ = std::make_shared<FakeSystemProxy>();
  test::CapturedLog log_;
};

// Which source wins, by how the program was started and which sources have a proxy.
TEST_F(ProxyManagerTest, SourcesInTheirOrderFirstWins) {
  struct Case {
    const char* name;
    bool embedded;
    bool file, registry, system;
    const char* host;  // nullptr: none found
    bool byFile, byRegistry;
  };
  const Case cases[] = {
      {"file beats both", false, true, true, true, "file.example", true, false},
      {"file beats both, embedded", true, true, true, true, "file.example", true, false},
      {"registry before system", false, false, true, true, "reg.example", false, true},
      {"system before registry, embedded", true, false, true, true, "sys.example", false, false},
      {"registry alone", true, false, true, false, "reg.example", false, true},
      {"system alone", false, false, false, true, "sys.example", false, false},
      {"nothing", false, false, false, false, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearProperties();
    std::filesystem::remove_all(dir_ / "first");
    *registry_ = FakeRegistry{};
    system_->answer.clear();
    if (c.file) WriteSettings("first", "http.proxyHost=file.example\nhttp.proxyPort=3128\n");
    if (c.registry) RegistryNames("reg.example:8080");
    if (c.system) system_->answer = {{}, Http("sys.example", 8000)};

    ProxyManager manager(Sources(c.embedded));
    manager.initProxy();
    const DiscoveredProxy found = manager.Result();
    EXPECT_EQ(found.isProxyFound, c.host != nullptr);
    EXPECT_EQ(found.isDetectByConfigFile, c.byFile);
    EXPECT_EQ(found.isDetectByRegistry, c.byRegistry);
    if (c.host) {
      EXPECT_EQ(found.HttpProxyHost, c.host);
      EXPECT_EQ(PropertyStore::Get("http.proxyHost"), c.host);
      EXPECT_EQ(PropertyStore::Get("http.proxyPort"), found.HttpProxyPort);
      EXPECT_EQ(PropertyStore::Get("proxyActive"), "1");
    } else {
      EXPECT_FALSE(PropertyStore::Get("proxyActive"));
      EXPECT_FALSE(PropertyStore::Get("http.proxyHost"));
    }
  }
}

TEST_F(ProxyManagerTest, RunsOncePerProcessAndLogsItsResultOnce) {
  RegistryNames("reg.example:8080");
  ProxyManager manager(Sources());
  manager.initProxy();
  EXPECT_NE(Log().find("ProxyManager DEBUG Proxy info found by Registry"), std::string::npos) << Log();
  EXPECT_NE(Log().find("ProxyManager DEBUG Proxy info reg.example:8080"), std::string::npos) << Log();
  const std::string first = Log();
  const int reads = registry_->reads;
  registry_->texts["ProxyServer"] = "other.example:1";
  manager.initProxy();
  EXPECT_EQ(Log(), first);
  EXPECT_EQ(registry_->reads, reads);
  EXPECT_EQ(manager.Result().HttpProxyHost, "reg.example");
}

TEST_F(ProxyManagerTest, RegistryIsReadOnlyOnWindowsWithTheNativeLayer) {
  RegistryNames("reg.example:8080");
  ProxySources notWindows = Sources();
  notWindows.isWindows = false;
  ProxySources noNativeLayer = Sources();
  noNativeLayer.nativeLayerLoaded = [] { return false; };
  for (ProxySources& sources : {std::ref(notWindows), std::ref(noNativeLayer)}) {
    ProxyManager manager(sources);
    manager.initProxy();
    EXPECT_FALSE(manager.Result().isProxyFound);
  }
  EXPECT_EQ(registry_->reads, 0);
}

TEST_F(ProxyManagerTest, RegistryValues) {
  struct Case {
    const char* name;
    int32_t enable;
    std::optional<std::string> server;
    const char* host;  // nullptr: nothing published
    const char* port;
    bool error;  // the source's error line
  };
  const Case cases[] = {
      {"host and port", 1, "proxy.example:8080", "proxy.example", "8080", false},
      {"list, http entry", 1, "https=other:443;http=proxy.example:3128;ftp=f:21", "proxy.example", "3128", false},
      {"list without http", 1, "https=other:443;ftp=f:21", nullptr, nullptr, false},
      {"list, http without port", 1, "http=proxy.example;https=other:443", nullptr, nullptr, false},
      {"disabled", 0, "proxy.example:8080", nullptr, nullptr, false},
      {"empty", 1, "", nullptr, nullptr, false},
      {"no port", 1, "proxy.example", nullptr, nullptr, true},
      {"port not a number", 1, "proxy.example:80a", nullptr, nullptr, true},
      {"no ProxyServer value", 1, std::nullopt, nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearProperties();
    log_.Clear();
    *registry_ = FakeRegistry{};
    registry_->ints["ProxyEnable"] = c.enable;
    if (c.server) registry_->texts["ProxyServer"] = *c.server;
    ProxyManager manager(Sources());
    manager.initProxy();
    EXPECT_EQ(manager.Result().isProxyFound, c.host != nullptr);
    if (c.host) {
      EXPECT_EQ(manager.Result().HttpProxyHost, c.host);
      EXPECT_EQ(manager.Result().HttpProxyPort, c.port);
    }
    EXPECT_EQ(Log().find("ProxyManager ERROR Faile to get Proxy info by registry") != std::string::npos, c.error) << Log();
  }
}

TEST(RegistryProxyServerTest, Forms) {
  EXPECT_EQ(ParseRegistryProxyServer("h:1"), (FoundProxy{"h", "1"}));
  EXPECT_EQ(ParseRegistryProxyServer("h:1:2"), (FoundProxy{"h", "1"}));
  EXPECT_EQ(ParseRegistryProxyServer("http=h:1;https=s:2"), (FoundProxy{"h", "1"}));
  EXPECT_EQ(ParseRegistryProxyServer("https=s:2;http=h:1"), (FoundProxy{"h", "1"}));
  EXPECT_EQ(ParseRegistryProxyServer("http=h:1"), (FoundProxy{"h", "1"}));
  EXPECT_EQ(ParseRegistryProxyServer("https=s:2"), std::nullopt);
  EXPECT_EQ(ParseRegistryProxyServer("https=s:2;"), std::nullopt);
  EXPECT_THROW(ParseRegistryProxyServer("h"), std::invalid_argument);
  EXPECT_THROW(ParseRegistryProxyServer("h:"), std::invalid_argument);
}

TEST_F(ProxyManagerTest, SettingsFileFaultsLetTheNextSourceDecide) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no file
    const char* warning;              // nullptr: none
  };
  const Case cases[] = {
      {"no file", std::nullopt, nullptr},
      {"host only", "http.proxyHost=file.example\n", "ProxyManager WARN http.proxyHost or http.proxyPort not found in "},
      {"port only", "http.proxyPort=3128\n", "ProxyManager WARN http.proxyHost or http.proxyPort not found in "},
      {"empty host", "http.proxyHost=\nhttp.proxyPort=3128\n", "ProxyManager WARN Invalid http.proxyHost or http.proxyPort in "},
      {"port not a number", "http.proxyHost=file.example\nhttp.proxyPort=31x8\n",
       "ProxyManager WARN Invalid http.proxyHost or http.proxyPort in "},
      {"port out of range", "http.proxyHost=file.example\nhttp.proxyPort=70000\n",
       "ProxyManager WARN Invalid http.proxyHost or http.proxyPort in "},
      {"malformed escape", "http.proxyHost=\\u12\nhttp.proxyPort=3128\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearProperties();
    log_.Clear();
    std::filesystem::remove_all(dir_ / "first");
    if (c.text) WriteSettings("first", *c.text);
    RegistryNames("reg.example:8080");
    ProxyManager manager(Sources());
    manager.initProxy();
    EXPECT_EQ(manager.Result().HttpProxyHost, "reg.example");
    EXPECT_TRUE(manager.Result().isDetectByRegistry);
    if (c.warning) {
      EXPECT_NE(Log().find(c.warning + (dir_ / "first" / "proxy.properties").string()), std::string::npos) << Log();
    } else {
      EXPECT_EQ(Log().find("ProxyManager WARN"), std::string::npos) << Log();
    }
  }
}

TEST_F(ProxyManagerTest, SettingsFileInTheSecondFolderWhenTheFirstHasNone) {
  WriteSettings("second", "# installed for the 32-bit program\nhttp.proxyHost = file.example \nhttp.proxyPort: 3128 \n");
  ProxyManager manager(Sources());
  manager.initProxy();
  EXPECT_EQ(manager.Result().HttpProxyHost, "file.example");
  EXPECT_EQ(manager.Result().HttpProxyPort, "3128");
  EXPECT_TRUE(manager.Result().isDetectByConfigFile);
  EXPECT_NE(Log().find("ProxyManager DEBUG Load proxy settings from " + (dir_ / "second" / "proxy.properties").string()),
            std::string::npos);
}

TEST_F(ProxyManagerTest, SystemSelectionTakesTheFirstHttpProxyWithAnAddress) {
  system_->answer = {{SystemProxy::eType::Other, "socks.example", 1080}, Http("", 0), Http("sys.example", 8000),
                     Http("later.example", 1)};
  ProxySources sources = Sources();
  sources.registry = nullptr;
  ProxyManager manager(sources);
  manager.initProxy();
  EXPECT_EQ(manager.Result().HttpProxyHost, "sys.example");
  EXPECT_EQ(manager.Result().HttpProxyPort, "8000");
  EXPECT_FALSE(manager.Result().isDetectByConfigFile || manager.Result().isDetectByRegistry);
  ASSERT_EQ(system_->asked.size(), 1u);
  EXPECT_EQ(system_->asked[0].rfind("http://", 0), 0u);
}

TEST_F(ProxyManagerTest, SystemSelectionFailureIsLoggedAndTheRegistryStillDecides) {
  system_->fails = true;
  RegistryNames("reg.example:8080");
  ProxyManager manager(Sources(true));
  manager.initProxy();
  EXPECT_EQ(manager.Result().HttpProxyHost, "reg.example");
  EXPECT_NE(Log().find("ProxyManager ERROR Failed to get the proxy from the system proxy selection"), std::string::npos);
}

TEST_F(ProxyManagerTest, DownloadAddressAskedOfTheSystemSelection) {
  ProxyManager manager(Sources());
  system_->answer = {Http("sys.example", 8000)};
  EXPECT_EQ(manager.SystemProxyFor("https://media.example/x"), "http://sys.example:8000");
  system_->answer = {{}, Http("sys.example", 8000)};
  EXPECT_EQ(manager.SystemProxyFor("https://media.example/x"), "");
  system_->answer = {Http("::1", 3128)};
  EXPECT_EQ(manager.SystemProxyFor("https://media.example/x"), "http://[::1]:3128");
  EXPECT_EQ(system_->asked.back(), "https://media.example/x");
}

// This desktop's own selection: libproxy reads the proxy environment variables where no
// desktop settings say otherwise.
TEST(SystemProxySelectorTest, HttpProxyVariableIsTheSelection) {
  auto selector = CurrentPlatform().CreateSystemProxySelector();
  ASSERT_TRUE(selector);
  for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  std::vector<SystemProxy> direct = selector->Select("http://www.example.com/");
  ASSERT_FALSE(direct.empty());
  EXPECT_EQ(direct[0].type, SystemProxy::eType::Direct);
  setenv("http_proxy", "http://127.0.0.1:3999", 1);
  const std::vector<SystemProxy> proxies = selector->Select("http://www.example.com/");
  unsetenv("http_proxy");
  ASSERT_FALSE(proxies.empty());
  EXPECT_EQ(proxies[0], Http("127.0.0.1", 3999));
}

// A proxy variable without a scheme, read as http as curl and wget read it, and one whose
// password the log must not carry.
TEST_F(DesktopProxyDiscoveryTest, ProxyVariableForms) {
  const Case cases[] = {
      {"address without a scheme", {{"http_proxy", "127.0.0.1:3128"}}, FoundProxy{"127.0.0.1", "3128"},
       "http_proxy has no scheme: read as http://127.0.0.1:3128"},
      {"host name without a scheme", {{"HTTP_PROXY", "proxy.example:8080"}}, FoundProxy{"proxy.example", "8080"},
       "HTTP_PROXY has no scheme"},
      {"without a scheme, left out by no_proxy",
       {{"http_proxy", "127.0.0.1:3128"}, {"no_proxy", "localhost, .example.com"}}, std::nullopt,
       "no_proxy leaves www.example.com out of the proxy of http_proxy"},
      {"with credentials", {{"http_proxy", "http://alice:secret@127.0.0.1:3130"}}, FoundProxy{"127.0.0.1", "3130"},
       "http_proxy=http://***@127.0.0.1:3130"},
  };
  for (const Case& c : cases) EXPECT_EQ(Discover(c), "") << c.name;
}

// libproxy reads its plugin folder once per process, so each case runs in a process of its own.
TEST_F(DesktopProxyDiscoveryTest, WithoutLibproxysPluginsTheLogSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string noPlugins = (dir_ / "no-plugins").string();
  const Case cases[] = {
      {"no PAC runner", {{"http_proxy", Pac("proxy.pac")}, {"PX_MODULE_PATH", noPlugins}}, std::nullopt,
       "names a PAC script, but no PAC runner of libproxy is installed (Debian: libproxy1-plugin-webkit)"},
      {"GNOME without its plugin", {{"DESKTOP_SESSION", "gnome"}, {"PX_MODULE_PATH", noPlugins}}, std::nullopt,
       "GNOME session, but libproxy's GNOME plugin is not installed (Debian: libproxy1-plugin-gsettings)"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          const std::string failure = Discover(c);
          std::fputs(failure.c_str(), stderr);
          std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

TEST(ProxyUrlTest, Forms) {
  struct Case {
    const char* text;
    std::optional<SystemProxy> proxy;
  };
  const Case cases[] = {
      {"direct://", SystemProxy{}},
      {"http://proxy.example:3128", Http("proxy.example", 3128)},
      {"HTTP://proxy.example:3128/", Http("proxy.example", 3128)},
      {"http://user:secret@proxy.example:3128", Http("proxy.example", 3128)},
      {"http://proxy.example", Http("proxy.example", 80)},
      {"http://[::1]:8080", Http("::1", 8080)},
      {"socks5://s.example:1080", SystemProxy{SystemProxy::eType::Other, "s.example", 1080}},
      {"https://p.example:443", SystemProxy{SystemProxy::eType::Other, "p.example", 443}},
      {"http://proxy.example:0", std::nullopt},
      {"http://proxy.example:99999", std::nullopt},
      {"http://proxy.example:31a", std::nullopt},
      {"http://:3128", std::nullopt},
      {"http://[::1", std::nullopt},
      {"proxy.example:3128", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseProxyUrl(c.text), c.proxy);
  }
}

}  // namespace
}  // namespace qln
