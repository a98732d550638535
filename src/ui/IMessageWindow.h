#pragma once
// The warning boxes. Each returns when the user has closed the box; the two start-up boxes end
// the process instead.
namespace qln {

class IMessageWindow {
 public:
  virtual ~IMessageWindow() = default;
  virtual void ShowMissingParams() = 0;
  virtual void ShowDownloadExpired() = 0;
  virtual void ShowNoFmsConn() = 0;
  virtual void ShowPublisherNotConnectInCorvel() = 0;
  virtual void ShowSharingInProgress() = 0;

  // The box that a session's exit code selects; other codes show nothing.
  void ShowByErrorCode(int exitCode) {
    switch (exitCode) {
      case -5: ShowNoFmsConn(); break;                    // the activity is not in progress
      case -1: ShowPublisherNotConnectInCorvel(); break;  // the sharer has not joined it
      case -2:
      case -99: ShowSharingInProgress(); break;           // someone already shares
      default: break;
    }
  }
};

}  // namespace qln
