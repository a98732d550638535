#include "net/rtmpcore/Command.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace qln::rtmp {

std::string Command::Describe() const {
  std::string out = fmt::format("{} id {} object {} args [", name, transactionId,
                                commandObject ? commandObject->ToString() : "null");
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += ", ";
    out += arguments[i].ToString();
  }
  return out + "]";
}

int64_t Command::id() const {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(transactionId)) return 0;
  if (transactionId >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (transactionId < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(transactionId);
}

Bytes EncodeCommand(const Command& command) {
  ByteWriter w;
  EncodeAmf0(AmfValue::String(command.name), w);
  EncodeAmf0(AmfValue::Number(command.transactionId), w);
  EncodeAmf0(command.commandObject ? *command.commandObject : AmfValue::Null(), w);
  for (const auto& a : command.arguments) EncodeAmf0(a, w);
  return w.take();
}

Command DecodeCommand(std::span<const uint8_t> payload) {
  Amf0Reader reader(payload);
  Command c;
  AmfValue name = reader.Read();
  if (!name.isString()) throw DecodeError("command name is not a string: " + name.ToString());
  c.name = name.asString();
  if (reader.empty()) return c;
  AmfValue id = reader.Read();
  if (!id.isNumber()) throw DecodeError("command transaction id is not a number: " + id.ToString());
  c.transactionId = id.asNumber();
  if (reader.empty()) return c;
  AmfValue third = reader.Read();
  if (third.isMap()) {
    c.commandObject = std::move(third);
  } else if (!third.isNull()) {
    c.arguments.push_back(std::move(third));
  }
  while (!reader.empty()) c.arguments.push_back(reader.Read());
  return c;
}

Command MakeRequest(std::string method, double transactionId, std::vector<AmfValue> arguments,
                    std::optional<AmfValue> commandObject) {
  Command c;
  c.name = std::move(method);
  c.transactionId = transactionId;
  c.commandObject = std::move(commandObject);
  c.arguments = std::move(arguments);
  return c;
}

Command MakeResultAnswer(double transactionId, AmfValue result) {
  return MakeRequest(kResultName, transactionId, {std::move(result)});
}

Command MakeErrorAnswer(double transactionId, AmfValue status) {
  return MakeRequest(kErrorName, transactionId, {std::move(status)});
}

AmfValue MakeStatus(std::string level, std::string code, std::string description) {
  return AmfValue::Object({{"level", AmfValue::String(std::move(level))},
                           {"code", AmfValue::String(std::move(code))},
                           {"description", AmfValue::String(std::move(description))}});
}

RtmpMessage MakeCommandMessage(const Command& command, uint32_t chunkStreamId, uint32_t streamId) {
  RtmpMessage m;
  m.chunkStreamId = chunkStreamId;
  m.streamId = streamId;
  m.typeId = static_cast<uint8_t>(MessageType::CommandAmf0);
  m.payload = EncodeCommand(command);
  return m;
}

Bytes EncodeData(const DataMessage& data) {
  ByteWriter w;
  EncodeAmf0(AmfValue::String(data.name), w);
  for (const auto& v : data.values) EncodeAmf0(v, w);
  return w.take();
}

DataMessage DecodeData(std::span<const uint8_t> payload) {
  Amf0Reader reader(payload);
  DataMessage d;
  AmfValue name = reader.Read();
  if (!name.isString()) throw DecodeError("data message name is not a string: " + name.ToString());
  d.name = name.asString();
  while (!reader.empty()) d.values.push_back(reader.Read());
  return d;
}

}  // namespace qln::rtmp
