#pragma once
// What the stand-in answers and which calls it makes on its own: the behaviour (answers to the
// client's calls) and the steps (server calls, statuses and disconnections, each fired by an
// event of the connection, optionally after a delay).
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/rtmp/HandshakeDigest.h"
#include "net/rtmpcore/Amf0.h"

namespace qln::mediaserver {

// How the stand-in answers "connect".
struct ConnectAnswer {
  enum class Kind {
    kAccept,  // "_result" with "NetConnection.Connect.Success"
    kRefuse,  // "_error" with `status` and `description`, then the connection is closed
    kSilent,  // no answer at all
  };
  Kind kind = Kind::kAccept;
  std::string status = "NetConnection.Connect.Rejected";
  std::string description;  // e.g. "ErrorCode:-2:refused"

  static ConnectAnswer Refuse(int errorCode, std::string status = "NetConnection.Connect.Rejected",
                              std::string reason = "refused");
};

// Answers to the client's calls; nullopt answers stay silent.
struct Behaviour {
  ConnectAnswer connect;
  // "GetServerVersion": the "_result" value (a text on real servers).
  std::optional<rtmp::AmfValue> serverVersion = rtmp::AmfValue::String("8.0.0.0");
  // "RequestAuthorization": the code of the server call "onRequestAuthorization" (0 authorizes).
  std::optional<int32_t> authorizationCode = 0;
  // "KeepAlivePlugin": the "_result" value.
  std::optional<rtmp::AmfValue> keepAlive = rtmp::AmfValue::Boolean(true);
  // "publish": the onStatus code sent on the stream.
  std::optional<std::string> publishStatus = "NetStream.Publish.Start";
  // An unpublish ("publish" false, "FCUnpublish", "closeStream", "deleteStream") of a published
  // stream is answered with onStatus "NetStream.Unpublish.Success".
  bool unpublishStatus = true;
  // Sent before the connect answer, as real servers do.
  uint32_t windowAckSize = 2500000;
  uint32_t peerBandwidth = 2500000;
  uint32_t chunkSize = 4096;
  // The scheme of our S1 digest; nullopt: the scheme of the client's C1.
  std::optional<rtmp::handshake::Scheme> handshakeScheme;
};

// The event of a connection that fires a step.
struct Trigger {
  enum class Kind {
    kOpen,     // the handshake is over
    kCall,     // a call (or data message) named `name` was received and answered
    kPublish,  // the publish status was sent
    kVideo,    // the first video message of the connection arrived
  };
  Kind kind = Kind::kOpen;
  std::string name;  // kCall only; "connect" for the connect command
};

struct Action {
  enum class Kind {
    kCall,    // a server call `name` with `arguments` (transaction id 0, no answer expected)
    kStatus,  // onStatus {level, code: name, description} on the published stream (or stream 0)
    kClose,   // the stand-in drops the connection
    kFreeze,  // the stand-in stops reading and sending on the connection, which stays open
  };
  Kind kind = Kind::kCall;
  std::string name;
  std::vector<rtmp::AmfValue> arguments;
  std::string level = "status";  // kStatus only

  static Action Call(std::string name, std::vector<rtmp::AmfValue> arguments = {});
  static Action Status(std::string code, std::string level = "status");
  static Action Close();
  static Action Freeze();
};

struct ScriptStep {
  Trigger trigger;
  std::chrono::milliseconds delay{0};
  bool once = false;  // fire at the first occurrence in each connection only (else at every one)
  Action action;
};

// Steps that fire at every occurrence of their trigger.
ScriptStep OnCall(std::string name, Action action, std::chrono::milliseconds delay = {});
ScriptStep On(Trigger::Kind kind, Action action, std::chrono::milliseconds delay = {});

struct Script {
  Behaviour behaviour;
  std::vector<ScriptStep> steps;
};

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Applies the lines of a script text to `script` (settings replace, steps append). Throws
// ScriptError naming the line. The format is described in ScriptFormatHelp().
void ParseScript(std::string_view text, Script& script);
std::string_view ScriptFormatHelp();

// "on publish wait 500 call AddRdUsers [String "12", String "Alice"]", for the log.
std::string Describe(const ScriptStep& step);

}  // namespace qln::mediaserver
