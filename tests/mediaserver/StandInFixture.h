#pragma once
// Pieces shared by the stand-in's tests: the program's connect parameters, a client that has
// connected and published, Screen Video v2 frames from our encoder, and an FLV file reader.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/ScreenCodecV2.h"
#include "mediaserver/RtmpTestClient.h"

namespace qln::mediaserver::test {

// The "connect" command object the program sends.
rtmp::AmfValue ConnectParameters(int port, const std::string& app = "room");

// The first argument of a received command (the answer of "_result", the map of "onStatus").
const rtmp::AmfValue& Information(const ReceivedCommand& received);
// The "code" of that map, "(nothing)" without a command.
std::string CodeOf(const std::optional<ReceivedCommand>& received);

// connect, createStream, publish: the stream id (0 when a step got no answer).
uint32_t ConnectAndPublish(RtmpTestClient& client, int port, const std::string& streamName = "s1");

// One frame as the program sends it: a video message on the stream.
rtmp::RtmpMessage VideoMessage(uint32_t stream, uint32_t timestamp, const FrameSV2& frame);

// Pixels 0x00RRGGBB, top row first.
PicturePtr Picture(int width, int height, uint32_t seed);
// The picture with a rectangle painted in one colour.
PicturePtr Painted(const PicturePtr& picture, int width, int x, int y, int w, int h, uint32_t rgb);
// The picture as ffmpeg gives bgr24 frames.
std::vector<uint8_t> Bgr(const Pixels& pixels);

struct FlvTagRead {
  uint8_t type = 0;
  uint32_t timestamp = 0;
  std::vector<uint8_t> body;
};
// The tags of an FLV file; an empty list when the file is not FLV.
std::vector<FlvTagRead> ReadFlvTags(const std::filesystem::path& path);

}  // namespace qln::mediaserver::test
