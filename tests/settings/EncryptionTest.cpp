#include "settings/Encryption.h"

#include <gtest/gtest.h>

#include "settings/LinkCipherTestUtil.h"
#include "support/fakes/CapturedLog.h"

namespace qln {
namespace {

// Captures what the cipher logs while the test runs.
class EncryptionTest : public ::testing::Test {
 protected:
  void TearDown() override { Encryption::Clear(); }

  test::CapturedLog log_;
};

TEST_F(EncryptionTest, DecryptsWhatOpensslEncrypted) {
  const std::string plain = "host&fr&1935&rtmp&salle/r\xC3\xA9union&stream&42&1";
  const Encryption cipher;
  EXPECT_EQ(cipher.Decrypt(test::EncryptWithOpenssl(plain)), plain);
}

TEST_F(EncryptionTest, SameResultTwiceInARow) {
  const std::string encrypted = test::EncryptWithOpenssl("abcdefghijklmnopqrstuvwxyz");
  const Encryption cipher;
  EXPECT_EQ(cipher.Decrypt(encrypted), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(cipher.Decrypt(encrypted), "abcdefghijklmnopqrstuvwxyz");
}

TEST_F(EncryptionTest, MalformedPlaintextBecomesReplacementCharacter) {
  const Encryption cipher;
  EXPECT_EQ(cipher.Decrypt(test::EncryptWithOpenssl("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
}

// Each input fails and logs one error line that tells its length but not its content.
TEST_F(EncryptionTest, FailuresGiveEmptyTextAndOneMaskedLine) {
  const std::string validBlock = test::EncryptWithOpenssl("0123456789");  // one 16-byte block
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"15 bytes", "AAAAAAAAAAAAAAAAAAAA"},       // 20 characters -> 15 bytes
      {"17 bytes", "AAAAAAAAAAAAAAAAAAAAAAA="},   // 24 characters -> 17 bytes
      {"not base64", "!!!!" + validBlock},
      {"space from a form-decoded plus", validBlock.substr(0, 4) + " " + validBlock.substr(5)},
      // The last byte 0x11 names more padding than a block holds.
      {"wrong padding", test::EncryptWithOpenssl("0123456789abcde\x11", false)},
  };
  const Encryption cipher;
  for (const auto& c : cases) {
    log_.Clear();
    EXPECT_EQ(cipher.Decrypt(c.input), "") << c.name;
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    const std::string& line = lines.front();
    EXPECT_EQ(line.rfind("Encryption ERROR Value = (" + std::to_string(c.input.size()) +
                             " characters), ",
                         0),
              0u)
        << c.name << ": " << line;
    if (!c.input.empty()) {
      EXPECT_EQ(line.find(c.input), std::string::npos) << c.name;
    }
  }
}

TEST_F(EncryptionTest, ClearDropsTheSharedStateUntilTheNextConstruction) {
  const std::string encrypted = test::EncryptWithOpenssl("hello");
  const Encryption before;
  ASSERT_EQ(before.Decrypt(encrypted), "hello");
  Encryption::Clear();
  EXPECT_EQ(before.Decrypt(encrypted), "");
  const Encryption after = Encryption::GetEncryption();
  EXPECT_EQ(after.Decrypt(encrypted), "hello");
}

}  // namespace
}  // namespace qln
