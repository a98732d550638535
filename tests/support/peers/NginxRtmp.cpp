#include "support/peers/NginxRtmp.h"

#include <sys/stat.h>

namespace qln::test {
namespace fs = std::filesystem;
namespace {

constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

std::string RtmpBlock(const NginxRtmp::Options& options) {
  std::string application = "live on;\n";
  if (options.record) application += "record all;\nrecord_path @DIR@/record;\n";
  application += options.extraApplicationDirectives;
  return "rtmp { server {\n"
         "  listen 127.0.0.1:@PORT@;\n"
         "  chunk_size " + std::to_string(options.chunkSize) + ";\n" +
         "  application " + options.application + " {\n" + application + "  }\n"
         "} }\n";
}

}  // namespace

bool NginxRtmp::Available() { return !FindProgram("nginx").empty() && fs::exists(kModule); }

NginxRtmp::NginxRtmp() : NginxRtmp(Options{}) {}

NginxRtmp::NginxRtmp(Options options)
    : options_(std::move(options)),
      server_(RtmpBlock(options_), std::string("load_module ") + kModule + ";") {
  // nginx opens recordings only when a stream is published, and may run as another user
  // (a master process hands the work to "nobody").
  fs::create_directories(recordPath());
  chmod(recordPath().c_str(), 0777);
  chmod(server_.dir().c_str(), 0777);
}

std::string NginxRtmp::url() const {
  return "rtmp://127.0.0.1:" + std::to_string(port()) + "/" + options_.application;
}

}  // namespace qln::test
