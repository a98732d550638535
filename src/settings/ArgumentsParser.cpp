#include "settings/ArgumentsParser.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "settings/Encryption.h"
#include "settings/IProxyDiscovery.h"
#include "settings/ParameterDownload.h"
#include "settings/SSLTrustManager.h"
#include "settings/SecretMask.h"
#include "tools/JavaText.h"
#include "tools/JnaLibraryLocator.h"

namespace qln {
namespace {

constexpr std::string_view kUrlScheme = "quillon:";
constexpr std::string_view kDownloadPath = "Application/DownloadQLN.aspx?token=";
constexpr size_t kMinPlainFields = 8;

std::mutex& LinkMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& ReceivedLink() {
  static std::string link;
  return link;
}

bool Contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

std::string UrlDecodeOrThrow(std::string_view text) {
  auto decoded = jtext::UrlFormDecode(text);
  if (!decoded) throw std::runtime_error("URLDecoder: Illegal hex characters in escape (%) pattern");
  return *std::move(decoded);
}

// Drops the shared cipher state however the link parse ends.
struct ClearCipherOnExit {
  ~ClearCipherOnExit() { Encryption::Clear(); }
};

std::string callHttpGetInfo(const std::string& base, const std::string& token) {
  // The registry proxy lookup that discovery may make needs the Windows layer.
  if (Options::IsWindows()) JnaLibraryLocator::Locate();
  GetProxyDiscovery()->initProxy();
  SSLTrustManager::init();
  const std::string address = base + std::string(kDownloadPath) + token;
  std::printf("Call %s%s%s\n", base.c_str(), std::string(kDownloadPath).c_str(),
              MaskSecret(token).c_str());
  std::fflush(stdout);
  const std::string answer = ParameterDownload::Get(address);
  std::printf("Data receive %s\n", MaskAnswer(answer).c_str());
  std::fflush(stdout);
  return answer;
}

// The field list the downloaded answer carries, or the link's own two parts when the answer
// holds no usable data (they then fail the field check).
std::vector<std::string> DownloadedFields(const std::vector<std::string>& linkParts,
                                          const Encryption& cipher) {
  const std::string answer = callHttpGetInfo(linkParts[0], linkParts[1]);
  const auto answerParts = jtext::Split(answer, "&");
  // The callers log this message; an answer that is not an error code may carry data.
  if (answerParts.size() != 2 || answerParts[0] != "success") throw std::runtime_error(MaskAnswer(answer));
  // The data is URL-encoded Base64; without a single escape it is still decoded, or a
  // ciphertext whose Base64 happens to need no escaping would be thrown away.
  const std::string plain = cipher.Decrypt(UrlDecodeOrThrow(answerParts[1]));
  if (plain.empty()) return linkParts;
  return jtext::Split(plain, "&");
}

std::vector<std::string> FieldsFromLink(const std::string& link) {
  {
    std::lock_guard lock(LinkMutex());
    ReceivedLink() = link;
  }
  const Encryption cipher;
  const ClearCipherOnExit clearCipher;

  // Links carry "%" as "_"; an underscore never stands for itself.
  std::string text = jtext::ReplaceAll(jtext::ReplaceAll(link, kUrlScheme, ""), "_", "%");
  if (Contains(text, '%')) {
    text = UrlDecodeOrThrow(text);
    if (!Contains(text, '&')) text = cipher.Decrypt(text);
  } else if (!Contains(text, '&')) {
    text = cipher.Decrypt(text);
  }

  const auto parts = jtext::Split(text, "&");
  if (parts.size() == 2) return DownloadedFields(parts, cipher);
  return parts;
}

const std::string& FieldAt(const std::vector<std::string>& fields, size_t index) {
  if (index >= fields.size()) {
    throw std::runtime_error("Missing parameter at position " + std::to_string(index) + " of " +
                             std::to_string(fields.size()));
  }
  return fields[index];
}

std::string OptionalFieldAt(const std::vector<std::string>& fields, size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

// The field list's texts, by meaning; fields a connection test does not carry stay empty.
struct LinkFields {
  bool detectionMode = false;
  std::string domaine, language, port, protocol, roomPath;
  std::string streamName, userID, hideRdc, version, connectByProxy;

  // A normal launch needs all eight fields, a connection test the five connection fields.
  bool Valid() const {
    const bool connectionFields = !domaine.empty() && !language.empty() && !port.empty() &&
                                  !protocol.empty() && !roomPath.empty();
    if (detectionMode) return connectionFields;
    return connectionFields && !streamName.empty() && !userID.empty() && !hideRdc.empty();
  }

  std::string Describe() const {
    return "Invalid parameters\nDomaine: '" + domaine + "'\nHideRdc: '" + hideRdc +
           "'\nLanguage: '" + language + "'\nPort: '" + port + "'\nProtocol: '" + protocol +
           "'\nRoomPath: '" + roomPath + "'\nStreamName: '" + streamName + "'\nUserID: '" +
           userID + "'\nVersion: '" + version + "'\nConnectByProxy: '" + connectByProxy + "'\n";
  }
};

LinkFields ReadFields(const std::vector<std::string>& fields) {
  LinkFields f;
  const std::string mode = fields.empty() ? std::string() : jtext::ToLowerAscii(fields[0]);
  f.detectionMode = mode == "detectionmode";
  const size_t o = (f.detectionMode || mode == "defaultmode") ? 1 : 0;
  f.domaine = FieldAt(fields, o + 0);
  f.language = FieldAt(fields, o + 1);
  f.port = FieldAt(fields, o + 2);
  f.protocol = FieldAt(fields, o + 3);
  f.roomPath = FieldAt(fields, o + 4);
  if (f.detectionMode) {
    f.version = OptionalFieldAt(fields, o + 5);
    f.connectByProxy = OptionalFieldAt(fields, o + 6);
  } else {
    f.streamName = FieldAt(fields, o + 5);
    f.userID = FieldAt(fields, o + 6);
    f.hideRdc = FieldAt(fields, o + 7);
    f.version = OptionalFieldAt(fields, o + 8);
    f.connectByProxy = OptionalFieldAt(fields, o + 9);
  }
  return f;
}

std::shared_ptr<Options> OptionsFromFields(const std::vector<std::string>& fields) {
  const LinkFields f = ReadFields(fields);
  if (!f.Valid()) throw std::runtime_error(f.Describe());
  // The version goes in before the stream name, which it makes unique.
  auto options = std::make_shared<Options>();
  options->SetHideRdc(f.hideRdc == "1");
  options->SetDomaine(f.domaine);
  options->SetLanguage(f.language);
  options->SetPort(f.port);
  options->SetProtocol(f.protocol);
  options->SetRoomPath(f.roomPath);
  options->SetVersion(f.version);
  options->SetStreamName(f.streamName);
  options->SetUserID(f.userID);
  options->SetIsDetectionMode(f.detectionMode);
  options->SetisConnectByProxy(f.connectByProxy == "1");
  return options;
}

}  // namespace

std::shared_ptr<Options> ArgumentsParser::ParseArgs(const std::vector<std::string>& args) {
  if (args.size() == 1) return OptionsFromFields(FieldsFromLink(args[0]));
  if (args.size() >= kMinPlainFields) return OptionsFromFields(args);
  throw std::runtime_error("Missing parameters args.length < 8");
}

std::string ArgumentsParser::EncryptedParamsReceive() {
  std::lock_guard lock(LinkMutex());
  return ReceivedLink();
}

}  // namespace qln
