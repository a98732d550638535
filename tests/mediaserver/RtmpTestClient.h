#pragma once
// A blocking RTMP client made of the program's own handshake and the protocol core, to drive the
// media-server stand-in from a test: it runs the handshake (plain or encrypted), then sends and
// reads whole messages.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/rtmp/OutboundHandshake.h"
#include "net/rtmpcore/ChunkCodec.h"
#include "net/rtmpcore/Command.h"

namespace qln::mediaserver::test {

struct ReceivedCommand {
  rtmp::Command command;
  rtmp::RtmpMessage message;
};

class RtmpTestClient {
 public:
  // Connects to 127.0.0.1:port; with a handshake type, runs the handshake (throws on failure).
  explicit RtmpTestClient(int port, std::optional<uint8_t> handshakeType = rtmp::OutboundHandshake::kTypePlain);
  ~RtmpTestClient();

  // S1 + S2 as received (S0 removed).
  const std::vector<uint8_t>& serverHandshake() const { return s1s2_; }
  const std::vector<uint8_t>& clientC0C1() const { return c0c1_; }

  void SendRaw(std::vector<uint8_t> bytes);
  void Send(const rtmp::RtmpMessage& message);
  void SendCommand(const std::string& name, double transactionId, std::vector<rtmp::AmfValue> arguments,
                   std::optional<rtmp::AmfValue> commandObject = std::nullopt, uint32_t stream = 0);
  void SetChunkSize(uint32_t size);

  // The next message, or nullopt when the server closes or stays silent for the timeout.
  std::optional<rtmp::RtmpMessage> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next command message (others are kept in skipped()).
  std::optional<ReceivedCommand> NextCommand(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until a message of that type arrives.
  std::optional<rtmp::RtmpMessage> NextOfType(rtmp::MessageType type,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the server closes the connection within the timeout (messages before are dropped).
  bool ServerCloses(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::vector<rtmp::RtmpMessage>& skipped() const { return skipped_; }

 private:
  std::vector<uint8_t> ReadExactly(size_t length);
  bool ReadMore(std::chrono::milliseconds timeout);  // false: closed or timed out

  int fd_ = -1;
  bool closed_ = false;
  std::vector<uint8_t> c0c1_;
  std::vector<uint8_t> s1s2_;
  std::shared_ptr<rtmp::Rc4Cipher> cipherIn_;
  std::shared_ptr<rtmp::Rc4Cipher> cipherOut_;
  rtmp::ChunkEncoder encoder_;
  rtmp::ChunkDecoder decoder_;
  std::vector<rtmp::RtmpMessage> ready_;
  std::vector<rtmp::RtmpMessage> skipped_;
};

}  // namespace qln::mediaserver::test
