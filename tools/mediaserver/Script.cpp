#include "mediaserver/Script.h"

#include <charconv>
#include <cctype>

#include "mediaserver/AmfLiteral.h"
#include "tools/JavaText.h"

namespace qln::mediaserver {
namespace {

using rtmp::AmfValue;

// The script format, documented once: the parser below follows it and --help prints it.
constexpr std::string_view kHelp = R"(Script: one setting or step per line; blank lines and lines starting with '#' are ignored.
Settings (a later line replaces an earlier one):
  connect accept                       "_result" with NetConnection.Connect.Success (default)
  connect silent                       no answer to "connect"
  connect refuse CODE [STATUS [REASON...]]
                                       "_error" with STATUS (default NetConnection.Connect.Rejected)
                                       and the description "ErrorCode:CODE:REASON", then close
  connect error STATUS [DESCRIPTION...] "_error" with exactly this status and description, then close
  version TEXT | version silent | version value VALUE
                                       the answer to GetServerVersion (default 8.0.0.0)
  authorize CODE | authorize silent    onRequestAuthorization CODE after RequestAuthorization (default 0)
  keepalive true | false | silent | value VALUE
                                       the answer to KeepAlivePlugin (default true)
  publish-status CODE | publish-status silent
                                       the onStatus answer to publish (default NetStream.Publish.Start)
  unpublish-status on | off            NetStream.Unpublish.Success after an unpublish (default on)
  chunk-size N | window-ack-size N | peer-bandwidth N
                                       sent before the connect answer (defaults 4096, 2500000, 2500000)
  handshake-scheme client | 0 | 1      the digest scheme of S1 (default: the client's)
Steps:
  on TRIGGER [once] [wait MS] ACTION   fires at every TRIGGER of a connection (once: the first only)
  TRIGGER  open | connect | publish | video | call NAME
           (open: handshake done; publish: publish status sent; video: first video message;
            call NAME: the client's call NAME received and answered; connect = call connect)
  ACTION   call NAME [VALUE...]        a server call with these arguments
           status CODE [LEVEL]         onStatus on the published stream (level default status)
           close                       drop the connection
           freeze                      stop reading and answering; the connection stays open
                                       (a hung server, or a path that drops without a reset)
Values: "text" (escapes \" \\ \n \t), 12 (integer), 1.5 (number), true, false, null, undefined,
  [v, ...] (strict array), {key: v, ...} (object); separated by commas or blanks.
Example:
  authorize 0
  on publish wait 500 call AddRdUsers "12" "Alice"
  on call ChangeScreenSize call onChangeScreenSize
  on video once wait 2000 call RdcMouseEvent {x: 10, y: 20, event: "MOVE", altKeyState: "0"}
  on call StopEvent status NetStream.Unpublish.Success
)";

// Reads a line word by word; the rest of it may be literals.
class Words {
 public:
  explicit Words(std::string_view line) : line_(line) {}
  std::string Next() {
    while (pos_ < line_.size() && std::isspace(static_cast<unsigned char>(line_[pos_]))) ++pos_;
    const size_t start = pos_;
    while (pos_ < line_.size() && !std::isspace(static_cast<unsigned char>(line_[pos_]))) ++pos_;
    return std::string(line_.substr(start, pos_ - start));
  }
  std::string Required(std::string_view what) {
    std::string word = Next();
    if (word.empty()) throw ScriptError(std::string(what) + " expected");
    return word;
  }
  std::string_view Rest() const { return pos_ < line_.size() ? line_.substr(pos_) : std::string_view(); }
  std::string RestText() const { return std::string(jtext::Trim(Rest())); }
  void End() {
    if (!Next().empty()) throw ScriptError("unexpected words at the end");
  }

 private:
  std::string_view line_;
  size_t pos_ = 0;
};

int64_t Integer(const std::string& word, int64_t min, int64_t max) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size() || value < min || value > max) {
    throw ScriptError("not an integer from " + std::to_string(min) + " to " + std::to_string(max) +
                      ": " + word);
  }
  return value;
}

AmfValue OneLiteral(std::string_view text) {
  std::vector<AmfValue> values = ParseAmfLiterals(text);
  if (values.size() != 1) throw ScriptError("one value expected");
  return values.front();
}

void ParseConnect(Words& words, Behaviour& b) {
  const std::string how = words.Required("accept, silent, refuse or error");
  if (how == "accept") {
    b.connect = {};
  } else if (how == "silent") {
    b.connect.kind = ConnectAnswer::Kind::kSilent;
  } else if (how == "refuse") {
    const int code = static_cast<int>(Integer(words.Required("error code"), INT32_MIN, INT32_MAX));
    std::string status = words.Next();
    std::string reason = words.RestText();
    b.connect = ConnectAnswer::Refuse(code, status.empty() ? "NetConnection.Connect.Rejected" : status,
                                      reason.empty() ? "refused" : reason);
  } else if (how == "error") {
    b.connect.kind = ConnectAnswer::Kind::kRefuse;
    b.connect.status = words.Required("status code");
    b.connect.description = words.RestText();
  } else {
    throw ScriptError("connect " + how + ": accept, silent, refuse or error expected");
  }
}

// "silent", "value LITERAL", or a word handed to `word`.
template <typename Word>
std::optional<AmfValue> Answer(Words& words, Word word) {
  const std::string first = words.Required("an answer");
  if (first == "silent") {
    words.End();
    return std::nullopt;
  }
  if (first == "value") return OneLiteral(words.Rest());
  words.End();
  return word(first);
}

bool Switch(Words& words) {
  const std::string value = words.Required("on or off");
  words.End();
  if (value == "on") return true;
  if (value == "off") return false;
  throw ScriptError("on or off expected");
}

uint32_t Size(Words& words) {
  const auto value = static_cast<uint32_t>(Integer(words.Required("a size"), 1, 0x7FFFFFFF));
  words.End();
  return value;
}

Trigger ParseTrigger(Words& words) {
  const std::string word = words.Required("a trigger");
  if (word == "open") return {Trigger::Kind::kOpen, {}};
  if (word == "connect") return {Trigger::Kind::kCall, "connect"};
  if (word == "publish") return {Trigger::Kind::kPublish, {}};
  if (word == "video") return {Trigger::Kind::kVideo, {}};
  if (word == "call") return {Trigger::Kind::kCall, words.Required("a call name")};
  throw ScriptError("unknown trigger " + word);
}

Action ParseAction(Words& words, std::string first) {
  if (first == "call") {
    std::string name = words.Required("a call name");
    return Action::Call(std::move(name), ParseAmfLiterals(words.Rest()));
  }
  if (first == "status") {
    std::string code = words.Required("a status code");
    std::string level = words.Next();
    words.End();
    return Action::Status(std::move(code), level.empty() ? "status" : level);
  }
  if (first == "close") {
    words.End();
    return Action::Close();
  }
  if (first == "freeze") {
    words.End();
    return Action::Freeze();
  }
  throw ScriptError("unknown action " + first);
}

ScriptStep ParseStep(Words& words) {
  ScriptStep step;
  step.trigger = ParseTrigger(words);
  std::string word = words.Required("an action");
  if (word == "once") {
    step.once = true;
    word = words.Required("an action");
  }
  if (word == "wait") {
    step.delay = std::chrono::milliseconds(Integer(words.Required("milliseconds"), 0, INT32_MAX));
    word = words.Required("an action");
  }
  step.action = ParseAction(words, std::move(word));
  return step;
}

void ParseLine(std::string_view line, Script& script) {
  Words words(line);
  const std::string keyword = words.Next();
  if (keyword.empty() || keyword[0] == '#') return;
  Behaviour& b = script.behaviour;
  if (keyword == "on") {
    script.steps.push_back(ParseStep(words));
  } else if (keyword == "connect") {
    ParseConnect(words, b);
  } else if (keyword == "version") {
    b.serverVersion = Answer(words, [](const std::string& text) { return AmfValue::String(text); });
  } else if (keyword == "authorize") {
    const std::optional<AmfValue> code = Answer(words, [](const std::string& text) {
      return AmfValue::Integer(static_cast<int32_t>(Integer(text, INT32_MIN, INT32_MAX)));
    });
    b.authorizationCode = code ? std::optional<int32_t>(code->asInteger()) : std::nullopt;
  } else if (keyword == "keepalive") {
    b.keepAlive = Answer(words, [](const std::string& text) {
      if (text != "true" && text != "false") throw ScriptError("true, false, silent or value expected");
      return AmfValue::Boolean(text == "true");
    });
  } else if (keyword == "publish-status") {
    const std::string code = words.Required("a status code or silent");
    words.End();
    b.publishStatus = code == "silent" ? std::nullopt : std::optional<std::string>(code);
  } else if (keyword == "unpublish-status") {
    b.unpublishStatus = Switch(words);
  } else if (keyword == "chunk-size") {
    b.chunkSize = Size(words);
  } else if (keyword == "window-ack-size") {
    b.windowAckSize = Size(words);
  } else if (keyword == "peer-bandwidth") {
    b.peerBandwidth = Size(words);
  } else if (keyword == "handshake-scheme") {
    const std::string scheme = words.Required("client, 0 or 1");
    words.End();
    if (scheme == "client") b.handshakeScheme.reset();
    else if (scheme == "0") b.handshakeScheme = rtmp::handshake::Scheme::kZero;
    else if (scheme == "1") b.handshakeScheme = rtmp::handshake::Scheme::kOne;
    else throw ScriptError("client, 0 or 1 expected");
  } else {
    throw ScriptError("unknown setting " + keyword);
  }
}

std::string_view TriggerText(const Trigger& trigger) {
  switch (trigger.kind) {
    case Trigger::Kind::kOpen: return "open";
    case Trigger::Kind::kCall: return "call";
    case Trigger::Kind::kPublish: return "publish";
    case Trigger::Kind::kVideo: return "video";
  }
  return "?";
}

}  // namespace

ConnectAnswer ConnectAnswer::Refuse(int errorCode, std::string status, std::string reason) {
  return {Kind::kRefuse, std::move(status), "ErrorCode:" + std::to_string(errorCode) + ":" + reason};
}

Action Action::Call(std::string name, std::vector<AmfValue> arguments) {
  return {Kind::kCall, std::move(name), std::move(arguments), "status"};
}

Action Action::Status(std::string code, std::string level) {
  return {Kind::kStatus, std::move(code), {}, std::move(level)};
}

Action Action::Close() { return {Kind::kClose, {}, {}, {}}; }

Action Action::Freeze() { return {Kind::kFreeze, {}, {}, {}}; }

ScriptStep OnCall(std::string name, Action action, std::chrono::milliseconds delay) {
  return {{Trigger::Kind::kCall, std::move(name)}, delay, false, std::move(action)};
}

ScriptStep On(Trigger::Kind kind, Action action, std::chrono::milliseconds delay) {
  return {{kind, {}}, delay, false, std::move(action)};
}

void ParseScript(std::string_view text, Script& script) {
  size_t number = 0;
  for (const std::string& line : jtext::Split(std::string(text), "\n")) {
    ++number;
    try {
      ParseLine(line, script);
    } catch (const std::exception& e) {
      throw ScriptError("script line " + std::to_string(number) + ": " + e.what());
    }
  }
}

std::string_view ScriptFormatHelp() { return kHelp; }

std::string Describe(const ScriptStep& step) {
  std::string out = "on " + std::string(TriggerText(step.trigger));
  if (step.trigger.kind == Trigger::Kind::kCall) out += " " + step.trigger.name;
  if (step.once) out += " once";
  if (step.delay.count() > 0) out += " wait " + std::to_string(step.delay.count());
  switch (step.action.kind) {
    case Action::Kind::kCall: return out + " call " + step.action.name + " " + TypedText(step.action.arguments);
    case Action::Kind::kStatus: return out + " status " + step.action.name + " " + step.action.level;
    case Action::Kind::kClose: return out + " close";
    case Action::Kind::kFreeze: return out + " freeze";
  }
  return out;
}

}  // namespace qln::mediaserver
