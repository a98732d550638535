#pragma once
// The settings of one launch. Filled once by the launch path, then only read by every thread.
#include <string>
#include <string_view>

namespace qln {

class Options {
 public:
  // Flags follow the operating-system name this process was built for.
  Options();
  // For tests and ports: the flags follow the given operating-system name.
  explicit Options(std::string_view osName);

  const std::string& Protocol() const { return protocol_; }
  void SetProtocol(std::string value) { protocol_ = std::move(value); }
  const std::string& Domaine() const { return domaine_; }
  void SetDomaine(std::string value) { domaine_ = std::move(value); }
  const std::string& Port() const { return port_; }
  void SetPort(std::string value) { port_ = std::move(value); }
  const std::string& RoomPath() const { return roomPath_; }
  void SetRoomPath(std::string value) { roomPath_ = std::move(value); }
  const std::string& StreamName() const { return streamName_; }
  // With a platform version already set, the name is made unique with a random suffix.
  void SetStreamName(std::string name);
  const std::string& UserID() const { return userID_; }
  void SetUserID(std::string value) { userID_ = std::move(value); }
  const std::string& Language() const { return language_; }
  void SetLanguage(std::string value) { language_ = std::move(value); }
  bool HideRdc() const { return hideRdc_; }
  void SetHideRdc(bool value) { hideRdc_ = value; }
  bool IsMac() const { return isMac_; }
  bool IsWin() const { return isWin_; }
  bool IsLinux() const { return isLinux_; }
  bool IsDetectionMode() const { return isDetectionMode_; }
  void SetIsDetectionMode(bool value) { isDetectionMode_ = value; }
  const std::string& Version() const { return version_; }
  void SetVersion(std::string value) { version_ = std::move(value); }
  bool isConnectByProxy() const { return isConnectByProxy_; }
  void SetisConnectByProxy(bool value) { isConnectByProxy_ = value; }

  static bool IsWindows();
  static bool IsMacOsx();
  static std::string getSlash();
  static std::string getTrimFolder(const std::string& folder);

  // The operating-system name as the platform reports it ("Linux", "Windows 10", "Mac OS X").
  static std::string_view PlatformOsName();
  static bool NameIsWindows(std::string_view osName);
  static bool NameIsMac(std::string_view osName);
  static bool NameIsLinux(std::string_view osName);

 private:
  std::string protocol_;
  std::string domaine_;
  std::string port_ = "1935";
  std::string roomPath_;
  std::string streamName_;
  std::string userID_ = "-1";
  std::string language_;
  bool hideRdc_ = false;
  bool isMac_ = false;
  bool isWin_ = false;
  bool isLinux_ = false;
  bool isDetectionMode_ = false;
  std::string version_;
  bool isConnectByProxy_ = false;
};

}  // namespace qln
