#pragma once
// Turns what a launch receives, one start-up link or eight or more plain fields, into the
// launch's settings record. Every refusal is a std::runtime_error whose message the callers
// log and show ("error&-10" exactly when the parameter download has expired).
#include <memory>
#include <string>
#include <vector>

#include "settings/Options.h"

namespace qln {

class ArgumentsParser {
 public:
  static std::shared_ptr<Options> ParseArgs(const std::vector<std::string>& args);
  // The last start-up link exactly as received, scheme included ("" before any link parse).
  // It carries the launch's token or encrypted fields: log it only through MaskLink.
  static std::string EncryptedParamsReceive();
};

}  // namespace qln
