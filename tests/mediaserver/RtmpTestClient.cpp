#include "mediaserver/RtmpTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qln::mediaserver::test {

using rtmp::OutboundHandshake;

RtmpTestClient::RtmpTestClient(int port, std::optional<uint8_t> handshakeType)
    : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  if (!handshakeType) return;
  OutboundHandshake handshake;
  handshake.setHandshakeType(*handshakeType);
  c0c1_ = handshake.doHandshake();
  SendRaw(c0c1_);
  const std::vector<uint8_t> reply = ReadExactly(1 + OutboundHandshake::kServerReplySize);
  if (reply.size() != 1 + OutboundHandshake::kServerReplySize) throw std::runtime_error("no S0+S1+S2");
  if (reply[0] != *handshakeType) throw std::runtime_error("S0 is " + std::to_string(reply[0]));
  s1s2_.assign(reply.begin() + 1, reply.end());
  const auto c2 = handshake.doHandshake(s1s2_);
  if (!c2) throw std::runtime_error("no C2");
  SendRaw(*c2);
  if (*handshakeType == OutboundHandshake::kTypeEncrypted) {
    cipherIn_ = handshake.getCipherIn();
    cipherOut_ = handshake.getCipherOut();
  }
}

RtmpTestClient::~RtmpTestClient() {
  if (fd_ >= 0) close(fd_);
}

void RtmpTestClient::SendRaw(std::vector<uint8_t> bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<size_t>(n);
  }
}

void RtmpTestClient::Send(const rtmp::RtmpMessage& message) {
  std::vector<uint8_t> bytes = encoder_.Encode(message);
  if (cipherOut_) cipherOut_->Process(bytes.data(), bytes.size());
  SendRaw(std::move(bytes));
}

void RtmpTestClient::SendCommand(const std::string& name, double transactionId,
                                 std::vector<rtmp::AmfValue> arguments,
                                 std::optional<rtmp::AmfValue> commandObject, uint32_t stream) {
  const rtmp::Command command = rtmp::MakeRequest(name, transactionId, std::move(arguments), std::move(commandObject));
  // Commands on a stream go on that stream's chunk stream, as the program sends them.
  Send(rtmp::MakeCommandMessage(command, stream == 0 ? rtmp::kCommandChunkStream : (stream - 1) * 5 + 4, stream));
}

void RtmpTestClient::SetChunkSize(uint32_t size) {
  Send(rtmp::MakeSetChunkSize(size));
  encoder_.setChunkSize(size);
}

std::vector<uint8_t> RtmpTestClient::ReadExactly(size_t length) {
  std::vector<uint8_t> bytes(length);
  size_t got = 0;
  while (got < length) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = recv(fd_, bytes.data() + got, length - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

bool RtmpTestClient::ReadMore(std::chrono::milliseconds timeout) {
  if (closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  std::vector<uint8_t> bytes(64 * 1024);
  const ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  bytes.resize(static_cast<size_t>(n));
  if (cipherIn_) cipherIn_->Process(bytes.data(), bytes.size());
  for (auto& message : decoder_.Feed(bytes)) ready_.push_back(std::move(message));
  return true;
}

std::optional<rtmp::RtmpMessage> RtmpTestClient::Next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ready_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadMore(left)) return std::nullopt;
  }
  rtmp::RtmpMessage message = std::move(ready_.front());
  ready_.erase(ready_.begin());
  return message;
}

std::optional<rtmp::RtmpMessage> RtmpTestClient::NextOfType(rtmp::MessageType type,
                                                            std::chrono::milliseconds timeout) {
  while (auto message = Next(timeout)) {
    if (message->is(type)) return message;
    skipped_.push_back(std::move(*message));
  }
  return std::nullopt;
}

std::optional<ReceivedCommand> RtmpTestClient::NextCommand(std::chrono::milliseconds timeout) {
  auto message = NextOfType(rtmp::MessageType::CommandAmf0, timeout);
  if (!message) return std::nullopt;
  return ReceivedCommand{rtmp::DecodeCommand(message->payload), std::move(*message)};
}

bool RtmpTestClient::ServerCloses(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ReadMore(left);
  }
  return true;
}

}  // namespace qln::mediaserver::test
