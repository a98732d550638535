#include "net/rtmp/PendingCall.h"

#include <fmt/format.h>

namespace qln::rtmp {

std::string_view CallStatusName(CallStatus status) {
  switch (status) {
    case CallStatus::Pending: return "Pending";
    case CallStatus::SuccessResult: return "SuccessResult";
    case CallStatus::SuccessNull: return "SuccessNull";
    case CallStatus::SuccessVoid: return "SuccessVoid";
    case CallStatus::ServiceNotFound: return "ServiceNotFound";
    case CallStatus::MethodNotFound: return "MethodNotFound";
    case CallStatus::AccessDenied: return "AccessDenied";
    case CallStatus::InvocationException: return "InvocationException";
    case CallStatus::GeneralException: return "GeneralException";
    case CallStatus::AppShuttingDown: return "AppShuttingDown";
    case CallStatus::NotConnected: return "NotConnected";
  }
  return "Unknown";
}

std::string PendingCall::Describe() const {
  std::string args;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) args += ", ";
    args += arguments[i].ToString();
  }
  return fmt::format("{} [{}] id {} status {} result {}", method, args, transactionId,
                     CallStatusName(status), result ? result->ToString() : "none");
}

namespace {

class FunctionCallback final : public IPendingServiceCallback {
 public:
  explicit FunctionCallback(std::function<void(const PendingCall&)> fn) : fn_(std::move(fn)) {}
  void resultReceived(const PendingCall& call) override {
    if (fn_) fn_(call);
  }

 private:
  std::function<void(const PendingCall&)> fn_;
};

}  // namespace

PendingCallbackPtr MakePendingCallback(std::function<void(const PendingCall&)> fn) {
  return std::make_shared<FunctionCallback>(std::move(fn));
}

}  // namespace qln::rtmp
