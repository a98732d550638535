#include "mediaserver/StandInFixture.h"

#include <fstream>
#include <iterator>
#include <random>

namespace qln::mediaserver::test {

using rtmp::AmfValue;

AmfValue ConnectParameters(int port, const std::string& app) {
  return AmfValue::Object({{"app", AmfValue::String(app)},
                           {"tcUrl", AmfValue::String("rtmp://127.0.0.1:" + std::to_string(port) + "/" + app)},
                           {"objectEncoding", AmfValue::Integer(0)},
                           {"corvelUserId", AmfValue::String("42")},
                           {"javaPluginVersion", AmfValue::String("9.5.1.1120")}});
}

const AmfValue& Information(const ReceivedCommand& received) {
  static const AmfValue none;
  const AmfValue* first = received.command.argument(0);
  return first ? *first : none;
}

std::string CodeOf(const std::optional<ReceivedCommand>& received) {
  if (!received) return "(nothing)";
  const AmfValue* code = Information(*received).get("code");
  return code ? code->asString() : "(no code)";
}

uint32_t ConnectAndPublish(RtmpTestClient& client, int port, const std::string& streamName) {
  client.SendCommand("connect", 1, {}, ConnectParameters(port));
  auto connected = client.NextCommand();
  if (!connected || connected->command.name != rtmp::kResultName) return 0;
  client.SendCommand("createStream", 2, {});
  auto created = client.NextCommand();
  if (!created || !created->command.argument(0) || !created->command.argument(0)->isNumber()) return 0;
  const auto stream = static_cast<uint32_t>(created->command.argument(0)->asNumber());
  client.SendCommand("publish", 3, {AmfValue::String(streamName), AmfValue::String("live")}, std::nullopt, stream);
  auto status = client.NextCommand();
  if (!status || status->command.name != "onStatus") return 0;
  return stream;
}

rtmp::RtmpMessage VideoMessage(uint32_t stream, uint32_t timestamp, const FrameSV2& frame) {
  rtmp::RtmpMessage video;
  video.chunkStreamId = 6;
  video.typeId = static_cast<uint8_t>(rtmp::MessageType::Video);
  video.streamId = stream;
  video.timestamp = timestamp;
  video.payload = *frame.Data();
  return video;
}

PicturePtr Picture(int width, int height, uint32_t seed) {
  std::mt19937 engine(seed);
  auto pixels = std::make_shared<Pixels>(static_cast<size_t>(width) * height);
  for (uint32_t& p : *pixels) p = engine() & 0xFFFFFF;
  return pixels;
}

PicturePtr Painted(const PicturePtr& picture, int width, int x, int y, int w, int h, uint32_t rgb) {
  auto pixels = std::make_shared<Pixels>(*picture);
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) (*pixels)[static_cast<size_t>(row) * width + col] = rgb;
  }
  return pixels;
}

std::vector<uint8_t> Bgr(const Pixels& pixels) {
  std::vector<uint8_t> out;
  out.reserve(pixels.size() * 3);
  for (uint32_t p : pixels) {
    out.push_back(static_cast<uint8_t>(p));
    out.push_back(static_cast<uint8_t>(p >> 8));
    out.push_back(static_cast<uint8_t>(p >> 16));
  }
  return out;
}

std::vector<FlvTagRead> ReadFlvTags(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t kHeader = 9 + 4, kTagHeader = 11;
  if (bytes.size() < kHeader || bytes[0] != 'F' || bytes[1] != 'L' || bytes[2] != 'V') return {};
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | bytes[at + i];
    return v;
  };
  std::vector<FlvTagRead> tags;
  for (size_t at = kHeader; at + kTagHeader <= bytes.size();) {
    const uint32_t size = be(at + 1, 3);
    if (at + kTagHeader + size + 4 > bytes.size() || be(at + kTagHeader + size, 4) != kTagHeader + size) break;
    FlvTagRead tag;
    tag.type = bytes[at];
    tag.timestamp = be(at + 4, 3) | (uint32_t{bytes[at + 7]} << 24);
    tag.body.assign(bytes.begin() + at + kTagHeader, bytes.begin() + at + kTagHeader + size);
    tags.push_back(std::move(tag));
    at += kTagHeader + size + 4;
  }
  return tags;
}

}  // namespace qln::mediaserver::test
