// The desktop's proxy settings through libproxy 0.4: it reads the GNOME settings in a GNOME or
// MATE session and the KDE settings in a KDE session, each through a plugin of its own, and
// the proxy environment variables otherwise; a PAC script ("pac+file:///...", "pac+http://...",
// or what the desktop names) needs a PAC runner plugin. It answers with URL-like texts such as
// "http://host:3128" or "direct://". A missing plugin makes libproxy answer a direct connection
// without a word: we log which settings are asked and why one of them was not used.
//
// Debian 12 packages: libproxy1-plugin-gsettings (GNOME), libproxy1-plugin-kconfig (KDE),
// libproxy1-plugin-webkit (PAC; the mozjs runner is not packaged there).
#include <proxy.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "logger/LogText.h"
#include "logger/QlnLogger.h"
#include "platform/linux/LibproxySelector.h"
#include "tools/JavaText.h"

namespace qln {
namespace {

// libproxy's factory, one for the process and never freed: freeing it unloads the plugins, and
// the PAC runner's JavaScriptCore, once it has run a script, would be unloaded under its own
// threads (the process crashes). Made on first use: creating it loads the plugins. nullptr when
// libproxy cannot start.
pxProxyFactory* Factory() {
  static pxProxyFactory* const factory = px_proxy_factory_new();
  return factory;
}

// Our calls into the factory, one at a time, from every selector.
std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The plugins libproxy will load: those in its module folder (or in PX_MODULE_PATH, where it
// looks instead when that is set).
struct Plugins {
  bool gnome = false;
  bool kde = false;
  bool pac = false;
};

Plugins ReadPluginFolder() {
  const std::string override = Env("PX_MODULE_PATH");
  const std::filesystem::path folder = override.empty() ? QLN_LIBPROXY_MODULES : override;
  Plugins plugins;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    plugins.gnome |= name.starts_with("config_gnome");
    plugins.kde |= name.starts_with("config_kde");
    plugins.pac |= name.starts_with("pacrunner_");
  }
  return plugins;
}

// Read once, as libproxy reads its folder once, when its factory is made.
const Plugins& InstalledPlugins() {
  static const Plugins plugins = ReadPluginFolder();
  return plugins;
}

// libproxy 0.4's own test of a session whose desktop settings it reads.
bool GnomeSession() {
  const std::string session = Env("DESKTOP_SESSION");
  return std::getenv("GNOME_DESKTOP_SESSION_ID") || session == "gnome" || session == "gnome-wayland" ||
         session == "mate";
}
bool KdeSession() { return std::getenv("KDE_FULL_SESSION") != nullptr; }

// The proxy variable that libproxy reads for an address of this scheme, when one is set.
struct ProxyVariable {
  std::string name;
  std::string value;
};

std::optional<ProxyVariable> VariableFor(std::string_view url) {
  std::vector<const char*> names;
  const std::string scheme = jtext::ToLowerAscii(url.substr(0, url.find(':')));
  if (scheme == "ftp") names = {"ftp_proxy", "FTP_PROXY"};
  if (scheme == "https") names = {"https_proxy", "HTTPS_PROXY"};
  names.push_back("http_proxy");
  names.push_back("HTTP_PROXY");
  for (const char* name : names) {
    if (std::getenv(name)) return ProxyVariable{name, Env(name)};
  }
  return std::nullopt;
}

// A setting as the log may carry it: without a user name and password.
std::string WithoutCredentials(std::string_view text) {
  const size_t authority = text.find("://") == std::string_view::npos ? 0 : text.find("://") + 3;
  const size_t end = std::min(text.find('/', authority), text.size());
  const size_t at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < authority) return ForLog(text);
  return ForLog(std::string(text.substr(0, authority)) + "***@" + std::string(text.substr(at + 1)));
}

// Whether no_proxy (as curl and wget read it: "*", or host names and domains separated by
// commas) leaves this host out of the proxy.
bool ExcludedByNoProxy(const std::string& host) {
  std::string list = Env("no_proxy");
  if (list.empty()) list = Env("NO_PROXY");
  const std::string name = jtext::ToLowerAscii(host);
  size_t from = 0;
  while (from <= list.size()) {
    const size_t comma = std::min(list.find(',', from), list.size());
    std::string entry = jtext::ToLowerAscii(jtext::Trim(std::string_view(list).substr(from, comma - from)));
    from = comma + 1;
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (entry.empty()) continue;
    if (name == entry || (name.size() > entry.size() && name.ends_with("." + entry))) return true;
  }
  return false;
}

class LibproxySelector final : public ISystemProxySelector {
 public:
  LibproxySelector() : log_(QlnLogger::GetLogger("LibproxySelector")) {}

  std::vector<SystemProxy> Select(const std::string& url) override {
    std::lock_guard lock(FactoryMutex());
    const Plugins plugins = InstalledPlugins();
    const std::optional<ProxyVariable> variable = VariableFor(url);
    if (DesktopSettingsAsked(plugins)) return AskLibproxy(url);
    if (!variable) {
      log_->debug("Desktop proxy settings: no GNOME or KDE session, and no proxy variable in the environment");
      return AskLibproxy(url);
    }
    log_->debug("Desktop proxy settings: the environment, {}={}", variable->name, WithoutCredentials(variable->value));
    if (variable->value.empty()) return AskLibproxy(url);
    if (variable->value.find("://") == std::string::npos) return SchemeLess(url, *variable);
    const std::vector<SystemProxy> proxies = AskLibproxy(url);
    if (jtext::ToLowerAscii(variable->value).starts_with("pac+") && OnlyDirect(proxies)) {
      if (!plugins.pac) {
        log_->warn("{} names a PAC script, but no PAC runner of libproxy is installed (Debian: "
                   "libproxy1-plugin-webkit): the script is not run and the connection goes direct",
                   variable->name);
      } else {
        log_->debug("The PAC script of {} chose a direct connection for {}, or could not be read or run",
                    variable->name, ForLog(url));
      }
    }
    return proxies;
  }

 private:
  // Logs which desktop settings libproxy reads, or why it cannot; true when it reads them.
  bool DesktopSettingsAsked(const Plugins& plugins) {
    if (GnomeSession()) {
      if (plugins.gnome) {
        log_->debug("Desktop proxy settings: GNOME (DESKTOP_SESSION={})", ForLog(Env("DESKTOP_SESSION")));
        return true;
      }
      log_->warn("A GNOME session, but libproxy's GNOME plugin is not installed (Debian: "
                 "libproxy1-plugin-gsettings): the GNOME proxy settings are not read");
    }
    if (KdeSession()) {
      if (plugins.kde) {
        log_->debug("Desktop proxy settings: KDE (KDE_FULL_SESSION={})", ForLog(Env("KDE_FULL_SESSION")));
        return true;
      }
      log_->warn("A KDE session, but libproxy's KDE plugin is not installed (Debian: "
                 "libproxy1-plugin-kconfig): the KDE proxy settings are not read");
    }
    return false;
  }

  // libproxy 0.4 takes "host:port" for a URL of the scheme "host", or refuses it as no URL at
  // all; curl and wget read it as an HTTP proxy, and so do we.
  std::vector<SystemProxy> SchemeLess(const std::string& url, const ProxyVariable& variable) {
    const std::optional<SystemProxy> proxy = ParseProxyUrl("http://" + variable.value);
    if (!proxy) {
      log_->warn("{}={} is no proxy address: not used", variable.name, WithoutCredentials(variable.value));
      return {SystemProxy{}};
    }
    const std::optional<SystemProxy> target = ParseProxyUrl(url);
    if (target && ExcludedByNoProxy(target->host)) {
      log_->debug("no_proxy leaves {} out of the proxy of {}", ForLog(target->host), variable.name);
      return {SystemProxy{}};
    }
    log_->debug("{} has no scheme: read as http://{}", variable.name, WithoutCredentials(variable.value));
    return {*proxy};
  }

  std::vector<SystemProxy> AskLibproxy(const std::string& url) {
    pxProxyFactory* factory = Factory();
    if (!factory) throw std::runtime_error("libproxy could not be initialised");
    char** answer = px_proxy_factory_get_proxies(factory, url.c_str());
    if (!answer) throw std::runtime_error("libproxy gave no answer for " + url);
    std::vector<SystemProxy> proxies;
    for (char** entry = answer; *entry; ++entry) {
      // An entry we cannot read is one we cannot use either.
      SystemProxy proxy{SystemProxy::eType::Other, {}, 0};
      if (auto parsed = ParseProxyUrl(*entry)) proxy = *parsed;
      if (proxy.type == SystemProxy::eType::Other) {
        log_->debug("libproxy's answer {} is no HTTP proxy: not used", WithoutCredentials(*entry));
      }
      proxies.push_back(std::move(proxy));
    }
    px_proxy_factory_free_proxies(answer);
    return proxies;
  }

  static bool OnlyDirect(const std::vector<SystemProxy>& proxies) {
    return std::all_of(proxies.begin(), proxies.end(),
                       [](const SystemProxy& proxy) { return proxy.type == SystemProxy::eType::Direct; });
  }

  Logger log_;
};

}  // namespace

std::shared_ptr<ISystemProxySelector> CreateLibproxySelector() {
  return std::make_shared<LibproxySelector>();
}

}  // namespace qln
