#include "net/NetResult.h"

#include "logger/QlnLogger.h"
#include "net/AmfText.h"
#include "tools/JavaText.h"

namespace qln {
namespace {

const Logger& Log() {
  static const Logger logger = QlnLogger::GetLogger("NetResult");
  return logger;
}

}  // namespace

NetResult NetResult::Read(const rtmp::AmfValue& map) {
  NetResult result;
  for (const auto& property : map.properties()) {
    const std::string name = jtext::ToLowerAscii(property.name);
    const rtmp::AmfValue* value = map.get(name);
    if (value == nullptr || !(value->isString() || value->isInteger())) continue;
    result.Fill(name, AmfValueText(*value));
  }
  return result;
}

void NetResult::Fill(const std::string& name, const std::string& text) {
  std::optional<int32_t>* number = nullptr;
  std::optional<std::string>* field = nullptr;
  if (name == "clientid") {
    number = &clientId_;
  } else if (name == "capabilities") {
    number = &capabilities_;
  } else if (name == "mode") {
    number = &mode_;
  } else if (name == "code") {
    field = &code_;
  } else if (name == "level") {
    field = &level_;
  } else if (name == "details") {
    field = &details_;
  } else if (name == "description") {
    field = &description_;
  } else if (name == "application") {
    field = &application_;
  }
  if (field != nullptr) {
    *field = text;
  } else if (number != nullptr) {
    if (const auto parsed = jtext::ParseInt(text)) {
      *number = parsed;
    } else {
      Log()->debug("Params {}:{} is not an integer, skipped", name, text);
    }
  } else {
    Log()->debug("Params {}:{} not found", name, text);
  }
}

}  // namespace qln
