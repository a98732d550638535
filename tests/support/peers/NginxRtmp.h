#pragma once
// nginx with its RTMP module as a real peer (an NginxServer with an "rtmp" block).
#include <filesystem>
#include <string>

#include "support/peers/NginxServer.h"

namespace qln::test {

class NginxRtmp {
 public:
  struct Options {
    std::string application = "live";
    int chunkSize = 4096;
    // Records published streams as FLV files into recordPath() ("record all").
    bool record = false;
    // Further directives for the application block, e.g. "record_unique on;".
    std::string extraApplicationDirectives;
  };

  // True when nginx and its RTMP module are installed.
  static bool Available();

  NginxRtmp();
  explicit NginxRtmp(Options options);

  int port() const { return server_.port(); }
  std::string url() const;  // "rtmp://127.0.0.1:PORT/APP"
  const Options& options() const { return options_; }
  std::filesystem::path recordPath() const { return server_.dir() / "record"; }
  // nginx's error log, for failure messages.
  std::string errorLog() const { return server_.ErrorLog(); }

 private:
  Options options_;
  NginxServer server_;
};

}  // namespace qln::test
