#pragma once
// The HTTP requests of the RTMP tunnel and the checks of their answers, without any I/O.
//
//   client                                   server (directly, or through an HTTP proxy)
//   POST /open/1          body 00     ---->
//                                     <----  200 "<id>\n"                 the tunnel's session id
//   POST /send/<id>/1     C0+C1       ---->
//                                     <----  200 <delay> S0+S1+S2 ...     the server's bytes
//   POST /idle/<id>/2     body 00     ---->  nothing to send: ask for what the server has
//                                     <----  200 <delay> [bytes]
//   POST /send/<id>/3     RTMP chunks ---->
//   ...
//   POST /close/<id>/n    body 00     ---->  the session stops
//
// Every answer to send and idle starts with one byte, the server's polling-delay hint, which
// we do not follow: we poll again at once after an answer that brought bytes, else after a
// short sleep. The number after the id counts send, idle and close requests from 1.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/transport/HttpProxyMessages.h"

namespace qln::rtmp {

// The server answered in a way the tunnel cannot go on with.
class RtmptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class eRtmptCommand { Open, Send, Idle, Close };

struct RtmptRoute {
  std::string host;  // the media server
  int port = 0;
  bool throughProxy = false;  // the request line names the whole address, for the proxy
};

struct RtmptRequestHead {
  eRtmptCommand command = eRtmptCommand::Open;
  std::string sessionId;  // none for open
  uint64_t number = 0;    // none for open
  size_t bodyLength = 0;
  std::optional<std::string> proxyAuthorization;
};

constexpr std::string_view kRtmptContentType = "application/x-fcs";
// The body of open, idle and close: one byte of value 0.
constexpr uint8_t kRtmptEmptyBody[1] = {0};
// The longest session id we take: real servers give a few digits or letters.
constexpr size_t kMaxRtmptSessionIdLength = 64;

// "/open/1", or "/<command>/<id>/<number>".
std::string RtmptPath(eRtmptCommand command, std::string_view sessionId, uint64_t number);

// The request line and headers (the body follows them on the wire).
std::string BuildRtmptRequestHead(const RtmptRoute& route, const RtmptRequestHead& request);

// The session id of the open answer's body: its text without the line end. Throws RtmptError
// for an empty id, or one that is not a short token of letters, digits, ".", "_", "-" and
// "~" (it goes into every later request line).
std::string ParseRtmptSessionId(std::string_view body);

// The failure of an answer whose status is not 200: its status line, its body and, when asked,
// a dump of its headers.
std::string BadStatusMessage(const HttpProxyResponse& response, std::string_view body, bool withHeaders);

// The content type of a 200 answer to send or idle when it is not ours ("" when the answer
// names none), nullopt when it is. Its bytes are the server's all the same: a filtering proxy
// may drop or rewrite the type, and a tunnel that ended on it would end every session there.
std::optional<std::string> UnexpectedContentType(const HttpProxyResponse& response);

}  // namespace qln::rtmp
