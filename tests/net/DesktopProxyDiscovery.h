#pragma once
// The desktop's proxy settings as this machine's libproxy reads them, through the program's
// discovery: the fixture of the proxy discovery tests and of the PAC script tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "net/ProxyManager.h"
#include "platform/Platform.h"
#include "support/fakes/CapturedLog.h"
#include "support/fakes/TestEnv.h"
#include "tools/PropertyStore.h"

namespace qln::test {

inline void ClearProxyProperties() {
  for (const char* key : {"proxyActive", "http.proxyHost", "http.proxyPort"}) PropertyStore::Remove(key);
}

// This desktop's settings as libproxy reads them, through the program's discovery, each case
// in its own environment: what was found, and the line that says which setting was asked or
// why one was not used.
class DesktopProxyDiscoveryTest : public ::testing::Test {
 protected:
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<FoundProxy> found;
    const char* logged;  // a line that says which settings were asked, or why one was not used
  };

  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    ClearProxyProperties();
    WriteFile(dir_ / "proxy.pac",
              "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:3777; DIRECT\"; }\n");
    WriteFile(dir_ / "direct.pac", "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");
    std::filesystem::create_directories(dir_ / "no-plugins");
  }
  void TearDown() override {
    ClearProxyProperties();
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  std::string Pac(const char* file) const { return "pac+file://" + (dir_ / file).string(); }

  // Runs discovery with the case's environment: what went wrong, or "".
  static std::string Discover(const Case& c) {
    for (const auto& [name, value] : c.environment) setenv(name.c_str(), value.c_str(), 1);
    ClearProxyProperties();
    CapturedLog log;
    ProxySources sources;
    sources.systemProxy = CurrentPlatform().CreateSystemProxySelector();
    ProxyManager manager(sources);
    manager.initProxy();
    for (const auto& [name, value] : c.environment) unsetenv(name.c_str());
    const DiscoveredProxy result = manager.Result();
    const std::optional<FoundProxy> found =
        result.isProxyFound ? std::optional(FoundProxy{result.HttpProxyHost, result.HttpProxyPort}) : std::nullopt;
    std::string failure;
    if (found != c.found) failure += "found " + (found ? found->host + ":" + found->port : "nothing") + "; ";
    if (log.LinesWith(c.logged).size() != 1) failure += "not logged once: " + std::string(c.logged) + "; ";
    if (!log.LinesWith("secret").empty()) failure += "a password logged; ";
    return failure;
  }

  // What libproxy and our reading of it look at.
  static constexpr const char* kVariables[] = {
      "http_proxy", "HTTP_PROXY",      "https_proxy",     "HTTPS_PROXY",
      "no_proxy",   "NO_PROXY",        "all_proxy",       "ALL_PROXY",
      "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "PX_MODULE_PATH"};
  std::map<std::string, std::string> saved_;
  TempDir dir_;
};

}  // namespace qln::test
