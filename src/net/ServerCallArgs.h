#pragma once
// The arguments of the server's calls, turned into what the connection hands to its listener.
// Pure functions over the received AMF0 values: each returns the record, participant or code to
// notify, or nothing, together with the line the connection logs about the call. The captured
// screen's origin is a parameter so that nothing process-wide is read here.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "logger/QlnLogger.h"
#include "model/RdEvent.h"
#include "model/UserRd.h"
#include "net/NetResult.h"
#include "net/rtmpcore/Amf0.h"

namespace qln {

// What the connection logs about one server call.
struct CallLog {
  enum class Level { None, Debug, Warn, Error };
  Level level = Level::None;
  std::string message;

  // Writes the line (nothing for Level::None).
  void WriteTo(const Logger& logger) const;
};

// `value` is what reaches the listener; when it is empty nothing is notified.
template <class T>
struct CallOutcome {
  std::optional<T> value;
  CallLog log;
};

// "AddRdUsers": the call's arguments. The id is a[0] and the name a[1]; when that fails (too few
// elements, a[0] not a text of a decimal integer, a[1] neither text nor none), a leading element
// of another meaning is allowed: id a[1], name a[2]. An id of 0 or less announces nobody and
// logs nothing; no readable form logs an error.
CallOutcome<UserRd> ReadAddRdUsers(std::span<const rtmp::AmfValue> arguments);

// "RemoveRdUser": the argument's text as a decimal integer, else an error line.
CallOutcome<int32_t> ReadRemoveRdUser(const rtmp::AmfValue& argument);

// "RdcMouseEvent": the map's "x", "y" (desktop pixels: the number truncated toward zero and
// saturated to 32 bits, not-a-number 0, then shifted by the origin without wrapping),
// "altKeyState", "delta" (90 is one notch up, -90 one down) and "event" entries; other keys
// are ignored. None or not a map: a warning; an unreadable entry: an error, no record.
CallOutcome<RdcMouseEvent> ReadRdcMouseEvent(const rtmp::AmfValue& argument, int32_t screenX,
                                             int32_t screenY);

// "RdcKeyboardEvent": the map's "char" (trimmed: a lone space becomes empty) and "altKeyState".
// What is typed is never logged, only its length.
CallOutcome<RdcKeyboardEvent> ReadRdcKeyboardEvent(const rtmp::AmfValue& argument);
// The argument of "RdcKeyboardEvent" as the log shows it: {char: (1 characters), ...}.
std::string RdcKeyboardEventForLog(const rtmp::AmfValue& argument);

// "RdpMouseEvent": the map's "x" and "y", as for "RdcMouseEvent".
CallOutcome<RdpEvent> ReadRdpMouseEvent(const rtmp::AmfValue& argument, int32_t screenX,
                                        int32_t screenY);

// What a stream status asks of the orchestrator.
enum class StatusNotification {
  None,
  PublishStart,  // "NetStream.Publish.Start"
  PublishStop,   // "NetStream.Unpublish.Success", "NetStream.Record.Stop"
};

struct StreamStatus {
  NetResult result;
  StatusNotification notification = StatusNotification::None;
};

// "onStatus": the status map read into a NetResult; its code is the debug line ("null" without
// one). None or not a map: a warning and no status.
CallOutcome<StreamStatus> ReadOnStatus(const rtmp::AmfValue& argument);

}  // namespace qln
