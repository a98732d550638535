#include "net/ServerCallArgs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "logger/LogText.h"
#include "net/AmfText.h"
#include "tools/JavaText.h"

namespace qln {
namespace {

using rtmp::AmfValue;

template <class T>
CallOutcome<T> Logged(CallLog::Level level, std::string message) {
  CallOutcome<T> outcome;
  outcome.log = {level, std::move(message)};
  return outcome;
}

template <class T>
CallOutcome<T> Notify(T value) {
  CallOutcome<T> outcome;
  outcome.value = std::move(value);
  return outcome;
}

// A received value in a log line.
std::string ValueForLog(const AmfValue& value) { return ForLog(AmfValueText(value)); }

// The warning for an argument that should have been a map, or nothing when it is one.
std::optional<std::string> NotAMap(const AmfValue& argument, std::string_view what,
                                   std::string (*forLog)(const AmfValue&) = ValueForLog) {
  if (IsNone(argument)) return std::string(what) + " is null";
  if (argument.isMap()) return std::nullopt;
  return std::string(what) + " is not HashMap is " + std::string(AmfTypeName(argument)) + " : " +
         forLog(argument);
}

// Readers of one map entry; each gives the value or sets `error`.
std::optional<std::string> EntryText(const rtmp::AmfProperty& entry, std::string& error) {
  if (IsNone(entry.value)) {
    error = "\"" + ForLog(entry.name) + "\" is null";
    return std::nullopt;
  }
  return AmfValueText(entry.value);
}

std::optional<int32_t> EntryInteger(const rtmp::AmfProperty& entry, std::string& error) {
  const auto text = EntryText(entry, error);
  if (!text) return std::nullopt;
  const auto value = jtext::ParseInt(*text);
  if (!value) error = "\"" + ForLog(entry.name) + "\" is not an integer: " + ForLog(*text);
  return value;
}

// What is typed must not reach the log: its length only.
std::string TypedForLog(const AmfValue& value) { return LengthForLog(AmfValueText(value)); }

// A coordinate relative to the captured screen, shifted to the desktop without wrapping.
std::optional<int32_t> EntryCoordinate(const rtmp::AmfProperty& entry, int32_t origin,
                                       std::string& error) {
  const auto text = EntryText(entry, error);
  if (!text) return std::nullopt;
  const auto value = jtext::ParseDouble(*text);
  if (!value) {
    error = "\"" + ForLog(entry.name) + "\" is not a number: " + ForLog(*text);
    return std::nullopt;
  }
  const int64_t shifted = int64_t{jtext::DoubleToInt(*value)} + origin;
  return static_cast<int32_t>(std::clamp<int64_t>(shifted, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// A coordinate that reads as NaN (it becomes 0, the captured screen's origin).
bool IsNotANumber(const rtmp::AmfProperty& entry) {
  std::string ignored;
  const auto text = EntryText(entry, ignored);
  const auto value = text ? jtext::ParseDouble(*text) : std::nullopt;
  return value && std::isnan(*value);
}

// The "x" or "y" entry of a mouse or pointer record; false when unreadable.
template <class Record>
bool FillPosition(Record& record, const rtmp::AmfProperty& entry, int32_t screenX,
                  int32_t screenY, std::string& error) {
  const bool horizontal = entry.name == "x";
  const auto value = EntryCoordinate(entry, horizontal ? screenX : screenY, error);
  if (!value) return false;
  if (horizontal) {
    record.setX(*value);
  } else {
    record.setY(*value);
  }
  return true;
}

// 1 to 24 name a modifier state; any other integer is None.
bool FillAltKeyState(RdcModifiers& event, const rtmp::AmfProperty& entry, std::string& error) {
  const auto value = EntryInteger(entry, error);
  if (value) event.setAltKeyState(GeteAltKeyState(*value));
  return value.has_value();
}

// Fills one record from a map through a per-entry step; the first unreadable entry drops the
// record with an error line naming the call.
template <class Record, class Step>
CallOutcome<Record> FillFromMap(const AmfValue& map, std::string_view call, Step step) {
  Record record;
  for (const auto& entry : map.properties()) {
    std::string error;
    if (!step(record, entry, error)) {
      return Logged<Record>(CallLog::Level::Error, std::string(call) + ": " + error);
    }
  }
  return Notify(std::move(record));
}

// The id must be a text of a decimal integer; the name a text or none.
std::optional<UserRd> ParticipantAt(std::span<const AmfValue> arguments, size_t idAt) {
  if (arguments.size() < idAt + 2) return std::nullopt;
  const AmfValue& id = arguments[idAt];
  const AmfValue& name = arguments[idAt + 1];
  if (!id.isString()) return std::nullopt;
  const auto parsed = jtext::ParseInt(id.asString());
  if (!parsed) return std::nullopt;
  if (!name.isString() && !IsNone(name)) return std::nullopt;
  return UserRd(*parsed, name.asString());
}

}  // namespace

void CallLog::WriteTo(const Logger& logger) const {
  switch (level) {
    case Level::None: return;
    case Level::Debug: logger->debug("{}", message); return;
    case Level::Warn: logger->warn("{}", message); return;
    case Level::Error: logger->error("{}", message); return;
  }
}

CallOutcome<UserRd> ReadAddRdUsers(std::span<const AmfValue> arguments) {
  auto participant = ParticipantAt(arguments, 0);
  if (!participant) participant = ParticipantAt(arguments, 1);
  if (!participant) {
    return Logged<UserRd>(CallLog::Level::Error,
                          "AddRdUsers: no participant id and name in " +
                              ForLog(AmfValuesText(arguments)));
  }
  if (participant->Id() <= 0) return {};
  return Notify(std::move(*participant));
}

CallOutcome<int32_t> ReadRemoveRdUser(const AmfValue& argument) {
  const auto id = IsNone(argument) ? std::nullopt : jtext::ParseInt(AmfValueText(argument));
  if (!id) {
    return Logged<int32_t>(CallLog::Level::Error,
                           "RemoveRdUser: not a participant id: " + ValueForLog(argument));
  }
  return Notify(*id);
}

CallOutcome<RdcMouseEvent> ReadRdcMouseEvent(const AmfValue& argument, int32_t screenX,
                                             int32_t screenY) {
  if (auto warning = NotAMap(argument, "mouseEvent")) {
    return Logged<RdcMouseEvent>(CallLog::Level::Warn, std::move(*warning));
  }
  // Values the record takes in place of unusable ones: the record still goes, with a warning.
  std::string replaced;
  const auto note = [&replaced](const std::string& what) {
    replaced += (replaced.empty() ? "" : ", ") + what;
  };
  auto outcome = FillFromMap<RdcMouseEvent>(
      argument, "RdcMouseEvent",
      [&](RdcMouseEvent& event, const rtmp::AmfProperty& entry, std::string& error) {
        if (entry.name == "x" || entry.name == "y") {
          if (IsNotANumber(entry)) note("\"" + entry.name + "\" NaN taken as 0");
          return FillPosition(event, entry, screenX, screenY, error);
        }
        if (entry.name == "altKeyState") return FillAltKeyState(event, entry, error);
        if (entry.name == "delta") {
          const auto delta = EntryInteger(entry, error);
          if (delta) event.setWheelDirection(*delta);
          return delta.has_value();
        }
        if (entry.name == "event") {
          const auto text = EntryText(entry, error);
          if (!text) return false;
          const auto action = GeteRdcMouseEventFromConst(*text);
          // No wire text names None: any other text is an action we do not know.
          if (action == eRdcMouseEvent::None) {
            note("unknown event " + ForLog(*text) + " taken as a move");
          }
          event.setEventType(action);
          return true;
        }
        return true;
      });
  if (outcome.value && !replaced.empty()) {
    outcome.log = {CallLog::Level::Warn, "RdcMouseEvent: " + replaced};
  }
  return outcome;
}

CallOutcome<RdcKeyboardEvent> ReadRdcKeyboardEvent(const AmfValue& argument) {
  if (auto warning = NotAMap(argument, "keyboardEvent", TypedForLog)) {
    return Logged<RdcKeyboardEvent>(CallLog::Level::Warn, std::move(*warning));
  }
  return FillFromMap<RdcKeyboardEvent>(
      argument, "RdcKeyboardEvent",
      [](RdcKeyboardEvent& event, const rtmp::AmfProperty& entry, std::string& error) {
        if (entry.name == "char") {
          const auto text = EntryText(entry, error);
          if (text) event.setCharacter(std::string(jtext::Trim(*text)));
          return text.has_value();
        }
        if (entry.name == "altKeyState") return FillAltKeyState(event, entry, error);
        return true;
      });
}

CallOutcome<RdpEvent> ReadRdpMouseEvent(const AmfValue& argument, int32_t screenX,
                                        int32_t screenY) {
  if (auto warning = NotAMap(argument, "mouseEvent")) {
    return Logged<RdpEvent>(CallLog::Level::Warn, std::move(*warning));
  }
  return FillFromMap<RdpEvent>(
      argument, "RdpMouseEvent",
      [&](RdpEvent& event, const rtmp::AmfProperty& entry, std::string& error) {
        if (entry.name == "x" || entry.name == "y") {
          return FillPosition(event, entry, screenX, screenY, error);
        }
        return true;
      });
}

CallOutcome<StreamStatus> ReadOnStatus(const AmfValue& argument) {
  if (auto warning = NotAMap(argument, "params")) {
    return Logged<StreamStatus>(CallLog::Level::Warn, std::move(*warning));
  }
  StreamStatus status;
  status.result = NetResult::Read(argument);
  const std::string code = status.result.Code().value_or("null");
  if (status.result.Code() == "NetStream.Publish.Start") {
    status.notification = StatusNotification::PublishStart;
  } else if (status.result.Code() == "NetStream.Unpublish.Success" ||
             status.result.Code() == "NetStream.Record.Stop") {
    status.notification = StatusNotification::PublishStop;
  }
  CallOutcome<StreamStatus> outcome = Notify(std::move(status));
  outcome.log = {CallLog::Level::Debug, ForLog(code)};
  return outcome;
}

std::string RdcKeyboardEventForLog(const AmfValue& argument) {
  if (!argument.isMap()) return std::string(AmfTypeName(argument)) + " " + TypedForLog(argument);
  std::string text = "{";
  for (const auto& entry : argument.properties()) {
    if (text.size() > 1) text += ", ";
    text += ForLog(entry.name) + ": " +
            (entry.name == "char" ? TypedForLog(entry.value) : ForLog(entry.value.ToString()));
  }
  return text + "}";
}

}  // namespace qln
