#pragma once
// Finds the HTTP proxy once per process, before the program reaches the media server or
// downloads its parameters. Three sources, the first that finds a proxy wins:
//
//   started embedded in a web page:  settings file, system selection, registry
//   any other start:                 settings file, registry, system selection
//
// The settings file is "proxy.properties" in the installation folder; the registry is the
// current user's Internet settings (Windows, with the native layer loaded); the system
// selection is what the desktop's settings choose for a plain HTTP address. The result goes
// to the process properties "http.proxyHost", "http.proxyPort" and "proxyActive" (read by the
// transports) and to Result() (read by the parameter download).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logger/QlnLogger.h"
#include "platform/IRegistry.h"
#include "platform/ISystemProxy.h"
#include "settings/IProxyDiscovery.h"

namespace qln {

// Where discovery looks. The defaults are those of the running system; tests give their own.
struct ProxySources {
  bool isWindows = false;
  // Folders that may hold "proxy.properties", in order: the first that has it is read.
  std::vector<std::filesystem::path> settingsFolders;
  std::function<bool()> isPageEmbedded;
  // The native Windows layer is available (the registry is read only then).
  std::function<bool()> nativeLayerLoaded;
  std::shared_ptr<IRegistry> registry;                 // nullptr: none
  std::shared_ptr<ISystemProxySelector> systemProxy;   // nullptr: none

  static ProxySources Default();
};

// A proxy's host and port as found, before they are checked.
struct FoundProxy {
  std::string host;
  std::string port;
  bool operator==(const FoundProxy&) const = default;
};

// The registry's "ProxyServer" value: "host:port", or a list "scheme=host:port;..." (one
// entry alone has no ";") whose first entry holding "http=" with a port counts. nullopt when the list has no such entry.
// Throws std::invalid_argument when the value gives fewer than a host and a port.
std::optional<FoundProxy> ParseRegistryProxyServer(const std::string& value);

class ProxyManager final : public IProxyDiscovery {
 public:
  static constexpr const char* winRegPath =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  static constexpr const char* kSettingsFileName = "proxy.properties";
  // Any plain HTTP address: the system selection is asked for the proxy of this one.
  static constexpr const char* kPlaceholderAddress = "http://www.example.com/";

  explicit ProxyManager(ProxySources sources = ProxySources::Default());

  // Runs the sources once per process; a caller that comes while they run waits for them.
  void initProxy() override;
  DiscoveredProxy Result() const override;
  std::string SystemProxyFor(const std::string& address) override;

 private:
  enum class eFoundBy { ConfigFile, Registry, System };

  void ReadSettingsFile();
  void ReadRegistry();
  void ReadSystemSelection();
  void Publish(const std::string& host, const std::string& port, eFoundBy source);
  std::optional<std::filesystem::path> SettingsFile() const;

  Logger log_;
  const ProxySources sources_;
  std::mutex initMutex_;  // held while the sources run
  bool isInit_ = false;   // under initMutex_

  mutable std::mutex resultMutex_;
  DiscoveredProxy result_;  // under resultMutex_
};

}  // namespace qln
