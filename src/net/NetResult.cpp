#include "net/NetResult.h"

#include <string_view>
#include <utility>

#include "logger/LogText.h"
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
  using Number = std::optional<int32_t> NetResult::*;
  using Text = std::optional<std::string> NetResult::*;
  static constexpr std::pair<std::string_view, Number> kNumbers[] = {
      {"clientid", &NetResult::clientId_},
      {"capabilities", &NetResult::capabilities_},
      {"mode", &NetResult::mode_},
  };
  static constexpr std::pair<std::string_view, Text> kTexts[] = {
      {"code", &NetResult::code_},
      {"level", &NetResult::level_},
      {"details", &NetResult::details_},
      {"description", &NetResult::description_},
      {"application", &NetResult::application_},
  };
  for (const auto& [field, member] : kTexts) {
    if (name == field) {
      this->*member = text;
      return;
    }
  }
  for (const auto& [field, member] : kNumbers) {
    if (name != field) continue;
    if (const auto parsed = jtext::ParseInt(text)) {
      this->*member = parsed;
    } else {
      Log()->debug("Params {}:{} is not an integer, skipped", ForLog(name), ForLog(text));
    }
    return;
  }
  Log()->debug("Params {}:{} not found", ForLog(name), ForLog(text));
}

}  // namespace qln
