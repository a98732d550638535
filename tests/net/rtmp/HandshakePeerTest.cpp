// The handshake against servers that no one here wrote: nginx's RTMP module for plain RTMP and
// rtmpsrv (rtmpdump) for encrypted RTMP, which checks our C1 digest and C2 signature and prints
// the connect command it decrypted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/rtmp/HandshakeDigest.h"
#include "net/rtmp/OutboundHandshake.h"
#include "support/fakes/TestEnv.h"
#include "support/peers/NginxServer.h"
#include "support/peers/Rtmpsrv.h"

namespace qln::rtmp {
namespace {

using namespace std::chrono_literals;
using handshake::kPacketSize;
using handshake::Scheme;
using Packet = std::array<uint8_t, kPacketSize>;

Packet PacketAt(const std::vector<uint8_t>& bytes, size_t at) {
  Packet packet{};
  std::copy_n(bytes.begin() + at, packet.size(), packet.begin());
  return packet;
}

// A blocking loopback TCP connection whose reads give up after a few seconds.
class Connection {
 public:
  explicit Connection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    timeval timeout{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Connection() { close(fd_); }
  bool connected() const { return connected_; }

  bool Send(const std::vector<uint8_t>& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // What one receive gives: nothing when the peer closes or stays silent.
  std::vector<uint8_t> ReadSome() {
    std::vector<uint8_t> bytes(4096);
    const ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  }

  // Exactly length bytes, or fewer when the peer closes or stays silent.
  std::vector<uint8_t> Read(size_t length) {
    std::vector<uint8_t> bytes(length);
    size_t got = 0;
    while (got < length) {
      const ssize_t n = recv(fd_, bytes.data() + got, length - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// S0 + S1 + S2 for the given C0 + C1; the server's type byte goes to *s0.
std::vector<uint8_t> ExchangeC0C1(Connection& connection, const std::vector<uint8_t>& c0c1, uint8_t* s0) {
  if (!connection.Send(c0c1)) return {};
  const std::vector<uint8_t> reply = connection.Read(1 + OutboundHandshake::kServerReplySize);
  if (reply.size() != 1 + OutboundHandshake::kServerReplySize) return {};
  *s0 = reply[0];
  return {reply.begin() + 1, reply.end()};
}

// --- nginx, plain RTMP --------------------------------------------------------------------

TEST(NginxRtmpPeer, PlainHandshakeVerifiesTheServerDigestAndSignature) {
  const std::string module = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
  if (test::FindProgram("nginx").empty() || !std::filesystem::exists(module)) {
    GTEST_SKIP() << "nginx with the RTMP module is not installed";
  }
  test::NginxServer nginx("rtmp { server { listen 127.0.0.1:@PORT@; chunk_size 4096; application live { live on; } } }",
                          "load_module " + module + ";");

  Connection connection(nginx.port());
  ASSERT_TRUE(connection.connected());
  OutboundHandshake hs;  // the program's own random source and version bytes
  hs.setHandshakeType(OutboundHandshake::kTypePlain);
  const std::vector<uint8_t> c0c1 = hs.doHandshake();
  uint8_t s0 = 0;
  const std::vector<uint8_t> s1s2 = ExchangeC0C1(connection, c0c1, &s0);
  ASSERT_EQ(s1s2.size(), OutboundHandshake::kServerReplySize);
  EXPECT_EQ(s0, OutboundHandshake::kTypePlain);

  // Judge nginx's packets independently of the handshake's own checks, then let it go on.
  const Packet s1 = PacketAt(s1s2, 0);
  const Packet s2 = PacketAt(s1s2, kPacketSize);
  EXPECT_TRUE(handshake::HasValidDigest(s1, Scheme::kZero, handshake::ServerKeyPrefix()) ||
              handshake::HasValidDigest(s1, Scheme::kOne, handshake::ServerKeyPrefix()));
  const Packet c1 = PacketAt(c0c1, 1);
  handshake::Sha256Digest c1Digest{};
  std::copy_n(c1.begin() + handshake::DigestOffset(Scheme::kZero, c1), c1Digest.size(), c1Digest.begin());
  const handshake::Sha256Digest signature = handshake::Signature(s2, handshake::ServerFullKey(), c1Digest);
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), s2.begin() + handshake::kSignedLength))
      << "nginx signed S2 for a different C1 digest";

  std::optional<std::vector<uint8_t>> c2;
  ASSERT_NO_THROW(c2 = hs.doHandshake(s1s2));
  ASSERT_TRUE(c2.has_value());
  EXPECT_TRUE(connection.Send(*c2));
}

// --- rtmpsrv, encrypted RTMP --------------------------------------------------------------

// AMF0 pieces of a minimal "connect" command.
void PutString(std::vector<uint8_t>& out, const std::string& text) {
  out.push_back(static_cast<uint8_t>(text.size() >> 8));
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

std::vector<uint8_t> ConnectChunk(const std::string& app, const std::string& tcUrl) {
  std::vector<uint8_t> body;
  body.push_back(0x02);  // string
  PutString(body, "connect");
  body.insert(body.end(), {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0});  // number 1.0: the transaction id
  body.push_back(0x03);                                            // object
  PutString(body, "app");
  body.push_back(0x02);
  PutString(body, app);
  PutString(body, "tcUrl");
  body.push_back(0x02);
  PutString(body, tcUrl);
  body.insert(body.end(), {0x00, 0x00, 0x09});  // object end
  // One chunk (the body fits the default 128-byte chunk size): type-0 header on chunk stream 3,
  // timestamp 0, length, message type 20 (AMF0 command), message stream 0.
  const std::array<uint8_t, 12> header = {0x03, 0, 0, 0, 0, 0, static_cast<uint8_t>(body.size()), 0x14, 0, 0, 0, 0};
  body.insert(body.begin(), header.begin(), header.end());
  return body;
}

// The body of the rtmpsrv test, run inside a private network namespace.
void RunAgainstRtmpsrv() {
  std::string log;
  {
    test::Rtmpsrv server;
    Connection connection(test::Rtmpsrv::kPort);
    ASSERT_TRUE(connection.connected());
    OutboundHandshake hs;
    hs.setHandshakeType(OutboundHandshake::kTypeEncrypted);
    // rtmpsrv takes a C1 version starting with 0x80 for another handshake variant.
    hs.setClientVersionForTest({9, 0, 124, 2});
    uint8_t s0 = 0;
    const std::vector<uint8_t> s1s2 = ExchangeC0C1(connection, hs.doHandshake(), &s0);
    ASSERT_EQ(s1s2.size(), OutboundHandshake::kServerReplySize);
    EXPECT_EQ(s0, OutboundHandshake::kTypeEncrypted);
    std::optional<std::vector<uint8_t>> c2;
    ASSERT_NO_THROW(c2 = hs.doHandshake(s1s2));
    ASSERT_TRUE(c2.has_value());
    ASSERT_TRUE(connection.Send(*c2));

    std::vector<uint8_t> connect = ConnectChunk("live", "rtmpe://127.0.0.1:1935/live");
    hs.getCipherOut()->Process(connect.data(), connect.size());
    ASSERT_TRUE(connection.Send(connect));

    // rtmpsrv answers the connect (window size, bandwidth, "_result"): decrypted, it reads back.
    std::string answer;
    while (answer.find("_result") == std::string::npos && answer.size() < 65536) {
      std::vector<uint8_t> bytes = connection.ReadSome();
      if (bytes.empty()) break;
      hs.getCipherIn()->Process(bytes.data(), bytes.size());
      answer.append(bytes.begin(), bytes.end());
    }
    EXPECT_NE(answer.find("_result"), std::string::npos);
    server.Stop();
    log = server.Log();
  }
  EXPECT_NE(log.find("Handshaking finished"), std::string::npos) << log;
  EXPECT_NE(log.find("app, STRING:\tlive>"), std::string::npos) << log;
  EXPECT_NE(log.find("tcUrl, STRING:\trtmpe://127.0.0.1:1935/live>"), std::string::npos) << log;
}

TEST(RtmpsrvPeer, EncryptedHandshakeCarriesAConnectThatRtmpsrvDecrypts) {
  if (test::InPrivateNetwork()) return RunAgainstRtmpsrv();
  if (!test::Rtmpsrv::Available()) GTEST_SKIP() << "rtmpsrv (rtmpdump) is not installed";
  bool skipped = false;
  const std::string failure = test::RunInPrivateNetwork(
      "RtmpsrvPeer.EncryptedHandshakeCarriesAConnectThatRtmpsrvDecrypts", 60s, &skipped);
  if (skipped) GTEST_SKIP() << "cannot make a network namespace";
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace qln::rtmp
