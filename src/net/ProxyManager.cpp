#include "net/ProxyManager.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "logger/LogText.h"
#include "platform/Platform.h"
#include "settings/Options.h"
#include "tools/JavaText.h"
#include "tools/ProcessFlags.h"
#include "tools/Properties.h"
#include "tools/PropertyStore.h"

namespace qln {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHostKey = "http.proxyHost";
constexpr const char* kPortKey = "http.proxyPort";

// A host and a port worth publishing: a host at all, and a port from 1 to 65535. Anything
// else would make every transport and the download fail through a proxy that cannot exist.
bool Usable(const std::string& host, const std::string& port) {
  const std::optional<int32_t> number = jtext::ParseInt(port);
  return !host.empty() && number && *number >= 1 && *number <= 65535;
}

std::string ReadWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ProxySources ProxySources::Default() {
  ProxySources sources;
  sources.isWindows = Options::IsWindows();
  if (sources.isWindows) {
    sources.settingsFolders = {"C:\\Program Files\\Quillon\\", "C:\\Program Files (x86)\\Quillon\\"};
  } else {
    sources.settingsFolders = {"/opt/Quillon/"};
  }
  sources.isPageEmbedded = [] { return ProcessFlags::IsPageEmbedded.load(); };
  sources.nativeLayerLoaded = [] { return ProcessFlags::JNAIsLoaded.load(); };
  sources.registry = CurrentPlatform().CreateCurrentUserRegistry();
  sources.systemProxy = CurrentPlatform().CreateSystemProxySelector();
  return sources;
}

std::optional<FoundProxy> ParseRegistryProxyServer(const std::string& value) {
  std::vector<std::string> pieces;
  // Windows writes a single protocol's entry ("http=host:port") without any ";".
  if (value.find(';') != std::string::npos || value.find('=') != std::string::npos) {
    bool found = false;
    for (const std::string& entry : jtext::Split(value, ";")) {
      if (entry.find("http=") == std::string::npos) continue;
      const std::string address = entry.substr(entry.find('=') + 1);
      if (address.find(':') == std::string::npos) continue;
      pieces = jtext::Split(address, ":");
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  } else {
    pieces = jtext::Split(value, ":");
  }
  if (pieces.size() < 2) throw std::invalid_argument("No host and port in \"" + value + "\"");
  return FoundProxy{pieces[0], pieces[1]};
}

ProxyManager::ProxyManager(ProxySources sources)
    : log_(QlnLogger::GetLogger("ProxyManager")), sources_(std::move(sources)) {}

void ProxyManager::initProxy() {
  std::lock_guard lock(initMutex_);
  if (isInit_) return;
  isInit_ = true;
  const bool embedded = sources_.isPageEmbedded && sources_.isPageEmbedded();
  ReadSettingsFile();
  if (embedded) {
    ReadSystemSelection();
    ReadRegistry();
  } else {
    ReadRegistry();
    ReadSystemSelection();
  }
  const DiscoveredProxy found = Result();
  if (found.isProxyFound) {
    log_->debug("Proxy info {}:{}", ForLog(found.HttpProxyHost), ForLog(found.HttpProxyPort));
  } else {
    log_->debug("No Proxy info found");
  }
}

DiscoveredProxy ProxyManager::Result() const {
  std::lock_guard lock(resultMutex_);
  return result_;
}

std::optional<fs::path> ProxyManager::SettingsFile() const {
  for (const fs::path& folder : sources_.settingsFolders) {
    const fs::path file = folder / kSettingsFileName;
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

void ProxyManager::ReadSettingsFile() {
  if (Result().isProxyFound) return;
  const std::optional<fs::path> file = SettingsFile();
  if (!file) return;
  try {
    log_->debug("Load proxy settings from {}", file->string());
    const auto properties = properties::Parse(ReadWholeFile(*file));
    const auto host = properties.find(kHostKey);
    const auto port = properties.find(kPortKey);
    if (host == properties.end() || port == properties.end()) {
      log_->warn("http.proxyHost or http.proxyPort not found in {}", file->string());
      return;
    }
    // A hand-edited file easily keeps a blank at a line's end.
    const std::string hostText(jtext::Trim(host->second));
    const std::string portText(jtext::Trim(port->second));
    if (!Usable(hostText, portText)) {
      log_->warn("Invalid http.proxyHost or http.proxyPort in {}: '{}:{}'", file->string(), hostText,
                 portText);
      return;
    }
    Publish(hostText, portText, eFoundBy::ConfigFile);
    log_->debug("Proxy info found by config file");
  } catch (const std::exception&) {
    // An unreadable file is no proxy setting; the other sources decide.
  }
}

void ProxyManager::ReadRegistry() {
  if (Result().isProxyFound) return;
  if (!sources_.isWindows || !sources_.registry) return;
  if (!sources_.nativeLayerLoaded || !sources_.nativeLayerLoaded()) return;
  try {
    if (sources_.registry->GetIntValueCurrentUser(winRegPath, "ProxyEnable") <= 0) return;
    const std::string server = sources_.registry->GetStrValueCurrentUser(winRegPath, "ProxyServer");
    if (server.empty()) return;
    if (server.find(';') != std::string::npos || server.find('=') != std::string::npos) log_->debug("Load proxy settings from registry {}", server);
    const std::optional<FoundProxy> found = ParseRegistryProxyServer(server);
    if (!found) return;
    if (!Usable(found->host, found->port)) {
      throw std::invalid_argument("Invalid proxy address \"" + found->host + ":" + found->port + "\"");
    }
    log_->debug("Proxy info found by Registry");
    Publish(found->host, found->port, eFoundBy::Registry);
  } catch (const std::exception& e) {
    log_->error("Faile to get Proxy info by registry");
    log_->error(QlnLogger::GetStrStackTrace(e));
  }
}

void ProxyManager::ReadSystemSelection() {
  if (Result().isProxyFound) return;
  if (!sources_.systemProxy) return;
  try {
    for (const SystemProxy& proxy : sources_.systemProxy->Select(kPlaceholderAddress)) {
      if (proxy.type != SystemProxy::eType::Http) continue;
      log_->debug("Load proxy settings from the system proxy selection");
      if (proxy.host.empty() || proxy.port < 1) continue;
      Publish(proxy.host, std::to_string(proxy.port), eFoundBy::System);
      log_->debug("Proxy info found by the system proxy selection");
      return;
    }
  } catch (const std::exception& e) {
    log_->error("Failed to get the proxy from the system proxy selection");
    log_->error(QlnLogger::GetStrStackTrace(e));
  }
}

void ProxyManager::Publish(const std::string& host, const std::string& port, eFoundBy source) {
  {
    std::lock_guard lock(resultMutex_);
    result_.HttpProxyHost = host;
    result_.HttpProxyPort = port;
    result_.isProxyFound = true;
    result_.isDetectByConfigFile = source == eFoundBy::ConfigFile;
    result_.isDetectByRegistry = source == eFoundBy::Registry;
  }
  PropertyStore::Set(kHostKey, host);
  PropertyStore::Set(kPortKey, port);
  PropertyStore::Set("proxyActive", "1");
}

std::string ProxyManager::SystemProxyFor(const std::string& address) {
  if (!sources_.systemProxy) return {};
  for (const SystemProxy& proxy : sources_.systemProxy->Select(address)) {
    if (proxy.type == SystemProxy::eType::Direct) return {};
    if (proxy.type != SystemProxy::eType::Http || proxy.host.empty()) continue;
    const bool ipv6 = proxy.host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
  }
  return {};
}

}  // namespace qln
