#pragma once
// What proxy discovery found, as the parameter download reads it. Discovery itself lives with
// the network code; it installs its implementation here. Until one is installed, the
// do-nothing discovery finds no proxy and downloads go direct.
#include <memory>
#include <string>

namespace qln {

struct DiscoveredProxy {
  bool isProxyFound = false;
  bool isDetectByRegistry = false;
  bool isDetectByConfigFile = false;
  std::string HttpProxyHost;
  std::string HttpProxyPort;
};

class IProxyDiscovery {
 public:
  virtual ~IProxyDiscovery() = default;
  // Runs discovery once per process; later calls do nothing.
  virtual void initProxy() = 0;
  virtual DiscoveredProxy Result() const = 0;
  // The system's proxy selection for one address: a libcurl proxy address
  // ("http://host:port"), or "" for a direct connection.
  virtual std::string SystemProxyFor(const std::string& address) = 0;
};

// The process's discovery; never null.
std::shared_ptr<IProxyDiscovery> GetProxyDiscovery();
// Installs a discovery (null puts the do-nothing one back).
void SetProxyDiscovery(std::shared_ptr<IProxyDiscovery> discovery);

}  // namespace qln
