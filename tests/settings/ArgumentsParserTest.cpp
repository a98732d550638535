#include "settings/ArgumentsParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "settings/LinkCipherTestUtil.h"

namespace qln {
namespace {

// What a parse must give: the record's fields, or a failure whose message starts as given.
struct Expected {
  std::string domaine = "media.example";
  std::string language = "fr";
  std::string port = "1935";
  std::string protocol = "rtmps";
  std::string roomPath = "room/42";
  std::string streamName = "stream1";  // a prefix when the version makes it unique
  std::string userID = "77";
  std::string version;
  bool hideRdc = true;
  bool connectByProxy = false;
  bool detectionMode = false;
  std::optional<std::string> failure;
};

struct Case {
  std::string name;
  std::vector<std::string> args;
  Expected expected;
};

Expected Failure(std::string message) {
  Expected e;
  e.failure = std::move(message);
  return e;
}

const std::string kPlain = "media.example&fr&1935&rtmps&room/42&stream1&77&1";

std::vector<Case> Cases() {
  const std::string roomWithAccent = "media.example&fr&1935&rtmps&salle/r\xC3\xA9union&stream1&77&1";
  const std::string encrypted = test::EncryptWithOpenssl(roomWithAccent);
  Expected accent;
  accent.roomPath = "salle/r\xC3\xA9union";

  Expected undecrypted;
  undecrypted.domaine = encrypted;

  Expected spaced;
  spaced.roomPath = "a b/c";
  Expected plus;
  plus.roomPath = "a+b";

  Expected detection;
  detection.detectionMode = true;
  detection.streamName = "";
  detection.userID = "";
  detection.hideRdc = false;
  Expected detectionWithVersion = detection;
  detectionWithVersion.version = "8.5.1.0";
  detectionWithVersion.connectByProxy = true;

  Expected flagsOff;
  flagsOff.hideRdc = false;
  Expected versioned;
  versioned.version = "8.5.1.0";
  versioned.streamName = "stream1_";
  versioned.connectByProxy = true;
  Expected versionedNoProxy = versioned;
  versionedNoProxy.connectByProxy = false;

  const std::string invalidHost =
      "Invalid parameters\nDomaine: ''\nHideRdc: '1'\nLanguage: 'fr'\nPort: '1935'\n"
      "Protocol: 'rtmps'\nRoomPath: 'room/42'\nStreamName: 'stream1'\nUserID: '77'\n"
      "Version: ''\nConnectByProxy: ''\n";

  return {
      {"plain link", {"quillon:" + kPlain}, {}},
      {"scheme anywhere is removed", {"quillon:media.example&fr&1935&rtmps&room/42&stream1&77quillon:&1"}, {}},
      {"escaped link, plus is a space", {"quillon:media.example&fr&1935&rtmps&a+b_2Fc&stream1&77&1"}, spaced},
      {"no escape, plus stays", {"quillon:media.example&fr&1935&rtmps&a+b&stream1&77&1"}, plus},
      {"escaped accent", {"quillon:media.example&fr&1935&rtmps&salle_2Fr_C3_A9union&stream1&77&1"}, accent},
      {"bad escape", {"quillon:media.example&fr&1935&rtmps&room_zz&stream1&77&1"},
       Failure("URLDecoder: Illegal hex characters")},
      {"truncated escape", {"quillon:" + kPlain + "_4"}, Failure("URLDecoder: Illegal hex characters")},
      {"encrypted, escaped", {"quillon:" + test::LinkEscape(encrypted)}, accent},
      {"encrypted, raw Base64", {"quillon:" + encrypted}, accent},
      {"encrypted, fails to decrypt", {"quillon:bm90IGEgY2lwaGVydGV4dA_3D_3D"},
       Failure("Missing parameter at position 1 of 1")},
      {"ampersand present is not decrypted", {"quillon:" + encrypted + "&fr&1935&rtmps&room/42&stream1&77&1"},
       undecrypted},
      {"three parts", {"quillon:a&b&c"}, Failure("Missing parameter at position 3 of 3")},
      {"two parts download, not https", {"quillon:http://platform.example/&token123"},
       Failure("Not an HTTPS address")},
      {"detection mode", {"quillon:detectionmode&media.example&fr&1935&rtmps&room/42"}, detection},
      {"detection mode, any case", {"quillon:DeTeCtIoNmOdE&media.example&fr&1935&rtmps&room/42&8.5.1.0&1"},
       detectionWithVersion},
      {"default mode shifts", {"quillon:DefaultMode&" + kPlain}, {}},
      {"default mode, too short", {"quillon:defaultmode&media.example&fr&1935&rtmps&room/42&stream1&77"},
       Failure("Missing parameter at position 8 of 8")},
      {"nine fields make the stream unique", {"quillon:" + kPlain + "&8.5.1.0&1"}, versioned},
      {"proxy flag must be exactly 1", {"quillon:" + kPlain + "&8.5.1.0&true"}, versionedNoProxy},
      {"hide flag true is false", {"quillon:media.example&fr&1935&rtmps&room/42&stream1&77&true"}, flagsOff},
      {"hide flag yes is false", {"quillon:media.example&fr&1935&rtmps&room/42&stream1&77&yes"}, flagsOff},
      {"empty host refused", {"quillon:&fr&1935&rtmps&room/42&stream1&77&1"}, Failure(invalidHost)},
      {"empty user id refused", {"quillon:media.example&fr&1935&rtmps&room/42&stream1&&1"},
       Failure("Invalid parameters\n")},
      {"detection mode, empty host refused", {"quillon:detectionmode&&fr&1935&rtmps&room/42"},
       Failure("Invalid parameters\n")},
      {"plain fields", {"media.example", "fr", "1935", "rtmps", "room/42", "stream1", "77", "1"}, {}},
      {"plain fields are not decoded", {"media.example", "fr", "1935", "rtmps", "a+b", "stream1", "77", "1"},
       plus},
      {"plain fields, ten", {"media.example", "fr", "1935", "rtmps", "room/42", "stream1", "77", "1",
                             "8.5.1.0", "1"}, versioned},
      {"plain detection list of six is too short",
       {"detectionmode", "media.example", "fr", "1935", "rtmps", "room/42"},
       Failure("Missing parameters args.length < 8")},
      {"no arguments", {}, Failure("Missing parameters args.length < 8")},
      {"seven arguments", {"a", "b", "c", "d", "e", "f", "g"}, Failure("Missing parameters args.length < 8")},
  };
}

TEST(ArgumentsParser, LinkForms) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Expected& e = c.expected;
    if (e.failure) {
      try {
        ArgumentsParser::ParseArgs(c.args);
        ADD_FAILURE() << "no failure";
      } catch (const std::runtime_error& failure) {
        const std::string message = failure.what();
        EXPECT_EQ(message.substr(0, e.failure->size()), *e.failure) << message;
      }
      continue;
    }
    std::shared_ptr<Options> options;
    try {
      options = ArgumentsParser::ParseArgs(c.args);
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what();
      continue;
    }
    ASSERT_TRUE(options);
    EXPECT_EQ(options->Domaine(), e.domaine);
    EXPECT_EQ(options->Language(), e.language);
    EXPECT_EQ(options->Port(), e.port);
    EXPECT_EQ(options->Protocol(), e.protocol);
    EXPECT_EQ(options->RoomPath(), e.roomPath);
    if (e.version.empty()) {
      EXPECT_EQ(options->StreamName(), e.streamName);
    } else {
      EXPECT_EQ(options->StreamName().rfind(e.streamName, 0), 0u) << options->StreamName();
      EXPECT_GT(options->StreamName().size(), e.streamName.size());
    }
    EXPECT_EQ(options->UserID(), e.userID);
    EXPECT_EQ(options->Version(), e.version);
    EXPECT_EQ(options->HideRdc(), e.hideRdc);
    EXPECT_EQ(options->isConnectByProxy(), e.connectByProxy);
    EXPECT_EQ(options->IsDetectionMode(), e.detectionMode);
  }
}

TEST(ArgumentsParser, KeepsTheRawLinkOfEveryLinkParse) {
  const std::string link = "quillon:a&b&c";
  EXPECT_THROW(ArgumentsParser::ParseArgs({link}), std::runtime_error);
  EXPECT_EQ(ArgumentsParser::EncryptedParamsReceive(), link);
  ArgumentsParser::ParseArgs({"media.example", "fr", "1935", "rtmps", "room/42", "stream1", "77", "1"});
  EXPECT_EQ(ArgumentsParser::EncryptedParamsReceive(), link);
}

}  // namespace
}  // namespace qln
