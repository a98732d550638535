#pragma once
// Command (invoke, message type 20) and data (notify, message type 18) payloads in AMF0.
//
// Command: name, transaction id (number), command object (a map, or null), arguments...
//   request from the client:  "connect" | method, id, connect parameters | null, arguments...
//   answer from the client:   "_result" | "_error", the server's id, null, result
// Data: name, values...
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/rtmpcore/Amf0.h"
#include "net/rtmpcore/RtmpMessage.h"

namespace qln::rtmp {

inline constexpr const char* kResultName = "_result";
inline constexpr const char* kErrorName = "_error";

struct Command {
  std::string name;
  double transactionId = 0;
  // The command object; absent is null on the wire.
  std::optional<AmfValue> commandObject;
  std::vector<AmfValue> arguments;

  // The transaction id as the integer servers send (ids are whole numbers on the wire). A peer's
  // NaN reads as 0 and a number beyond the 64-bit range as its nearest end: converting those
  // as they are is undefined.
  int64_t id() const;
  const AmfValue* argument(size_t i) const { return i < arguments.size() ? &arguments[i] : nullptr; }
  std::string Describe() const;
};

Bytes EncodeCommand(const Command& command);

// Decodes a received command: the name and the transaction id; then a map is the command object
// and a null is skipped (neither is an argument); every further value is an argument. A missing
// transaction id reads as 0. Raises DecodeError for malformed AMF0 or a name that is no string.
Command DecodeCommand(std::span<const uint8_t> payload);

// A request of ours, e.g. MakeRequest("createStream", 2, {}).
Command MakeRequest(std::string method, double transactionId, std::vector<AmfValue> arguments,
                    std::optional<AmfValue> commandObject = std::nullopt);
// Answers to a server call: "_result" / "_error", its transaction id, null, the value.
Command MakeResultAnswer(double transactionId, AmfValue result);
Command MakeErrorAnswer(double transactionId, AmfValue status);
// A status object {level, code, description}, as in the error answer of a failed call
// (code "NetConnection.Call.Failed").
AmfValue MakeStatus(std::string level, std::string code, std::string description);

// The command as a message of type 20 on a chunk stream and message stream.
RtmpMessage MakeCommandMessage(const Command& command, uint32_t chunkStreamId = kCommandChunkStream,
                               uint32_t streamId = 0);

struct DataMessage {
  std::string name;
  std::vector<AmfValue> values;
};
Bytes EncodeData(const DataMessage& data);
DataMessage DecodeData(std::span<const uint8_t> payload);

}  // namespace qln::rtmp
