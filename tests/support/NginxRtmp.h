#pragma once
// nginx with its RTMP module as a real peer: its own config in a private temporary folder,
// a free loopback port, stopped on destruction.
#include <filesystem>
#include <memory>
#include <string>

#include "support/TestEnv.h"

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
  ~NginxRtmp();

  int port() const { return port_; }
  std::string url() const;  // "rtmp://127.0.0.1:PORT/APP"
  const Options& options() const { return options_; }
  std::filesystem::path recordPath() const { return dir_ / "record"; }
  // nginx's error log (debug lines included), for failure messages.
  std::string errorLog() const;

 private:
  bool TryStart();
  Options options_;
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Subprocess> process_;
};

}  // namespace qln::test
