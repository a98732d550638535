#pragma once
#include <memory>
#include <vector>

#include "model/RdEvent.h"
#include "model/UserRd.h"

namespace qln {

// The connection's notifications to the orchestrator, called on network threads
// (OnDisconnect also on the connection's own start thread).
class INetConnectionListener {
 public:
  virtual ~INetConnectionListener() = default;
  virtual void OnAddUsers(const std::vector<UserRd>& users) = 0;
  virtual void OnCancelRd() = 0;
  virtual void OnChangeScreenSize() = 0;
  virtual void OnCloseApp() = 0;
  virtual void OnConnect() = 0;
  virtual void OnDisconnect(int errorCode) = 0;
  virtual void OnPublishStart() = 0;
  virtual void OnPublishStop() = 0;
  virtual void OnRdcEvent(std::shared_ptr<const RdcEvent> event) = 0;
  virtual void OnRdpEvent(std::shared_ptr<const RdpEvent> event) = 0;
  virtual void OnRemoveUser(int userId) = 0;
  virtual void OnRequestAuthorization() = 0;
  virtual void OnStartApp() = 0;
  virtual void OnStopEventCallBack() = 0;
  virtual void OnQlnAppConnected() = 0;
};

}  // namespace qln
