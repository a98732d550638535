#pragma once
// A status or result map from the server (connect answers, stream status), read the way every
// such answer is read.
#include <cstdint>
#include <optional>
#include <string>

#include "net/rtmpcore/Amf0.h"

namespace qln {

class NetResult {
 public:
  // Reads the map's entries: for every key, the entry under the key's lower-case form is taken
  // (so only keys written in lower case on the wire yield a value); entries that are neither
  // text nor a 32-bit integer are skipped. "clientid", "capabilities" and "mode" hold decimal
  // integers: one that does not read as an integer is skipped with a debug line, since some
  // servers send text there and the rest of the answer is still good. "code", "level",
  // "details", "description" and "application" are texts; other names are logged at debug.
  // A value that is not a map gives an empty result.
  static NetResult Read(const rtmp::AmfValue& map);

  const std::optional<int32_t>& ClientID() const { return clientId_; }
  const std::optional<std::string>& Code() const { return code_; }
  const std::optional<std::string>& Level() const { return level_; }
  const std::optional<std::string>& Details() const { return details_; }
  const std::optional<std::string>& Description() const { return description_; }
  const std::optional<int32_t>& Capabilities() const { return capabilities_; }
  const std::optional<int32_t>& Mode() const { return mode_; }
  const std::optional<std::string>& Application() const { return application_; }

 private:
  void Fill(const std::string& name, const std::string& text);

  std::optional<int32_t> clientId_;
  std::optional<std::string> code_;
  std::optional<std::string> level_;
  std::optional<std::string> details_;
  std::optional<std::string> description_;
  std::optional<int32_t> capabilities_;
  std::optional<int32_t> mode_;
  std::optional<std::string> application_;
};

}  // namespace qln
