/*
 * Turns tunnel commands into HTTP request text and judges what the server sends back, as plain
 * functions without shared state. The tunnel builds each head here and appends the body itself,
 * reads the session id out of the open answer, and puts that id in the path of later requests. The
 * remaining functions word a failed status and spot a foreign content type.
 */
#include "net/transport/RtmptRequest.h"

#include <algorithm>

#include "net/transport/UserAgent.h"
#include "tools/JavaText.h"

namespace qln::rtmp {
namespace {

const char* CommandName(eRtmptCommand command) {
  switch (command) {
    case eRtmptCommand::Open: return "open";
    case eRtmptCommand::Send: return "send";
    case eRtmptCommand::Idle: return "idle";
    case eRtmptCommand::Close: return "close";
  }
  return "";
}

bool IsIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '~';
}

// An IPv6 host is told by its colon and put in brackets, so that the port stays distinguishable:
// "::1" with port 80 gives "[::1]:80".
std::string Authority(const RtmptRoute& route) {
  const bool ipv6 = route.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + route.host + "]" : route.host) + ":" + std::to_string(route.port);
}

}  // namespace

std::string RtmptPath(eRtmptCommand command, std::string_view sessionId, uint64_t number) {
  if (command == eRtmptCommand::Open) return "/open/1";
  return "/" + std::string(CommandName(command)) + "/" + std::string(sessionId) + "/" + std::to_string(number);
}

std::string BuildRtmptRequestHead(const RtmptRoute& route, const RtmptRequestHead& request) {
  const std::string path = RtmptPath(request.command, request.sessionId, request.number);
  // A direct open asks for "/open/1" alone; through a proxy the scheme, host and port come first,
  // as the proxy needs them to find the server.
  const std::string target = route.throughProxy ? "http://" + Authority(route) + path : path;
  std::string head = "POST " + target + " HTTP/1.1\r\n";
  head += "Host: " + Authority(route) + "\r\n";
  head += "User-Agent: " + std::string(UserAgent) + "\r\n";
  // The close request asks for no kept connection, being the last of the tunnel.
  if (request.command != eRtmptCommand::Close) {
    // A proxy keeps its connection to us open on its own header; NTLM needs that connection.
    const bool proxyHeader = route.throughProxy && request.command == eRtmptCommand::Open;
    head += proxyHeader ? "Proxy-Connection: keep-Alive\r\n" : "Connection: Keep-Alive\r\n";
    head += "Cache-Control: no-cache\r\n";
  }
  // Real servers refuse a tunnel request of any other type, the first one included.
  head += "Content-Type: " + std::string(kRtmptContentType) + "\r\n";
  head += "Content-Length: " + std::to_string(request.bodyLength) + "\r\n";
  if (request.proxyAuthorization) head += "Proxy-Authorization: " + *request.proxyAuthorization + "\r\n";
  head += "\r\n";
  return head;
}

std::string ParseRtmptSessionId(std::string_view body) {
  // The id ends with a line feed; take off one line end of either kind.
  if (body.ends_with('\n')) body.remove_suffix(1);
  // "7\r\n" gives "7", while "7\n\n" keeps a line feed and is refused by the character check
  // below.
  if (body.ends_with('\r')) body.remove_suffix(1);
  if (body.empty()) throw RtmptError("The server gave no RTMPT session id");
  if (body.size() > kMaxRtmptSessionIdLength || !std::all_of(body.begin(), body.end(), IsIdChar)) {
    throw RtmptError("The server gave an invalid RTMPT session id: \"" +
                     jtext::SanitizeUtf8(body.substr(0, kMaxRtmptSessionIdLength)) + "\"");
  }
  return std::string(body);
}

// Only the first 1024 bytes of the body go into the text, which keeps a long error page out of the
// message.
std::string BadStatusMessage(const HttpProxyResponse& response, std::string_view body, bool withHeaders) {
  std::string text = "Bad HTTP status returned, line: " + response.statusLine +
                     "; body: " + jtext::SanitizeUtf8(body.substr(0, 1024));
  if (withHeaders) {
    text += " headers:\n\r";
    for (const HttpHeader& header : response.headers) text += header.name + ":" + header.value + "\n\r";
  }
  return text;
}

std::optional<std::string> UnexpectedContentType(const HttpProxyResponse& response) {
  // The first Content-Type counts when there are several. "Application/X-FCS; charset=utf-8" is
  // cut at the semicolon and lowered, so it matches.
  const std::vector<std::string> types = response.Values("Content-Type");
  const std::string given = types.empty() ? std::string() : types[0];
  // Parameters such as a character set do not change what the body is.
  const std::string media = jtext::ToLowerAscii(jtext::Trim(std::string_view(given).substr(0, given.find(';'))));
  if (media == kRtmptContentType) return std::nullopt;
  return given;
}

}  // namespace qln::rtmp
