#pragma once
// A remote call and its outcome: a call of ours waiting for the server's "_result" / "_error",
// or a call of the server's run on our service table. The status codes are the RTMP library
// codes that servers and result handlers know.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/rtmpcore/Amf0.h"

namespace qln::rtmp {

enum class CallStatus : uint8_t {
  Pending = 0x01,              // sent, no answer yet
  SuccessResult = 0x02,        // answered with a value
  SuccessNull = 0x03,          // answered with null (or nothing)
  SuccessVoid = 0x04,          // ran, returns nothing
  ServiceNotFound = 0x10,
  MethodNotFound = 0x11,       // the server called a name our service table lacks
  AccessDenied = 0x12,
  InvocationException = 0x13,  // the service handler raised
  GeneralException = 0x14,
  AppShuttingDown = 0x15,
  NotConnected = 0x20,         // no connection, or it closed before the answer came
};

std::string_view CallStatusName(CallStatus status);

struct PendingCall {
  std::string method;
  std::vector<AmfValue> arguments;
  CallStatus status = CallStatus::Pending;
  // The answer's first value; none when the answer carried no value or none came. "_result" and
  // "_error" complete a call alike: a result handler tells them apart by this value (an error
  // answer carries a status object with level "error").
  std::optional<AmfValue> result;
  // Why a server call failed, for the error answer.
  std::string failure;
  int64_t transactionId = 0;

  bool isSuccess() const {
    return status == CallStatus::SuccessResult || status == CallStatus::SuccessNull ||
           status == CallStatus::SuccessVoid;
  }
  // "createStream [] status SuccessResult result 1", for logs.
  std::string Describe() const;
};

// Receives the outcome of one call of ours, once: the answer, or NotConnected.
class IPendingServiceCallback {
 public:
  virtual ~IPendingServiceCallback() = default;
  virtual void resultReceived(const PendingCall& call) = 0;
};
using PendingCallbackPtr = std::shared_ptr<IPendingServiceCallback>;

// A result handler around a function.
PendingCallbackPtr MakePendingCallback(std::function<void(const PendingCall&)> fn);

}  // namespace qln::rtmp
