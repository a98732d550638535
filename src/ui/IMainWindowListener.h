#pragma once
#include "model/eSharingQuality.h"

namespace qln {

// The toolbar's requests to the orchestrator.
class IMainWindowListener {
 public:
  virtual ~IMainWindowListener() = default;
  // screenIndex -1: keep the captured screen.
  virtual void OnChangeSettings(eSharingQuality quality, int screenIndex) = 0;
  virtual void OnPauseSharing(bool pause) = 0;
  // userId -1 takes back.
  virtual void OnRdcRequest(int userId) = 0;
  virtual void OnRdpRequest(int userId) = 0;
  virtual void OnStopSharing(bool stayOpen) = 0;
};

}  // namespace qln
