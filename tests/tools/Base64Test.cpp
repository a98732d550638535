#include "tools/Base64.h"

#include <gtest/gtest.h>

namespace qln::base64 {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Test, KnownAnswers) {
  // RFC 4648 test vectors.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Encode(Bytes(plain)), encoded);
    EXPECT_EQ(Decode(encoded), Bytes(plain)) << encoded;
  }
  const std::vector<uint8_t> high = {0xFB, 0xFF, 0x00};
  EXPECT_EQ(Encode(high), "+/8A");
  EXPECT_EQ(Decode("+/8A"), high);
}

TEST(Base64Test, RefusesWhatIsNotStrictBase64) {
  for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v\r\n", "Zm 9v", "Zg==Zg==", "=Zg=", "Zm-_"}) {
    EXPECT_FALSE(Decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace qln::base64
