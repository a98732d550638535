// quillon-mediaserver: the media-server stand-in as a program, for scripts and local runs.
#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "mediaserver/MediaServer.h"
#include "tools/JavaText.h"

namespace {

using qln::mediaserver::MediaServer;
using qln::mediaserver::ServerOptions;

constexpr const char* kUsage = R"(Usage: quillon-mediaserver [options]
A stand-in for the conferencing media server on 127.0.0.1: plain and encrypted RTMP, and RTMP
tunnelled in HTTP (rtmpt), all on one port.
Prints "listening 127.0.0.1:PORT" as its first line; ends on SIGINT or SIGTERM (or with --once),
closing its files, then prints "recorded PATH WxH N frames" per FLV file and "stopped".
  --port N         listen on 127.0.0.1:N (default 0: a free port)
  --record DIR     write the received Screen Video v2 stream as DIR/video-<w>x<h>-<n>.flv, and the
                   log as DIR/calls.log unless --log says otherwise
  --log FILE       the log: one line per received call and per event
  --script FILE    read settings and steps from FILE (format below)
  --set LINE       one more script line, after the script file (repeatable), e.g. --set "authorize -1"
  --once           end when the first connection has closed
  --help           this text
)";

struct CommandLine {
  ServerOptions options;
  bool once = false;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns false after printing the help.
bool Parse(int argc, char** argv, CommandLine& line) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string scriptText;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::runtime_error(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << "\n" << qln::mediaserver::ScriptFormatHelp();
      return false;
    } else if (arg == "--port") {
      const auto port = qln::jtext::ParseInt(value());
      if (!port || *port < 0 || *port > 65535) throw std::runtime_error("--port: 0 to 65535");
      line.options.port = static_cast<uint16_t>(*port);
    } else if (arg == "--record") {
      line.options.recordFolder = value();
    } else if (arg == "--log") {
      line.options.logFile = value();
    } else if (arg == "--script") {
      scriptText = ReadText(value()) + "\n" + scriptText;
    } else if (arg == "--set") {
      scriptText += value() + "\n";
    } else if (arg == "--once") {
      line.once = true;
    } else {
      throw std::runtime_error("unknown option " + arg + " (see --help)");
    }
  }
  qln::mediaserver::ParseScript(scriptText, line.options.script);
  if (line.options.logFile.empty() && !line.options.recordFolder.empty()) {
    line.options.logFile = line.options.recordFolder / "calls.log";
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  try {
    if (!Parse(argc, argv, line)) return 0;
  } catch (const std::exception& e) {
    std::cerr << "quillon-mediaserver: " << e.what() << "\n";
    return 2;
  }
  // Taken before any thread starts, so that only the wait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    if (!line.options.recordFolder.empty()) std::filesystem::create_directories(line.options.recordFolder);
    MediaServer server(line.options);
    std::cout << "listening 127.0.0.1:" << server.port() << std::endl;
    const timespec poll{0, 200'000'000};
    while (sigtimedwait(&stopSignals, nullptr, &poll) < 0) {
      if (line.once && server.ClosedConnections() > 0) break;
    }
    server.Stop();
    for (const auto& file : server.VideoFiles()) {
      if (file.path.empty()) continue;
      std::cout << "recorded " << file.path.string() << " " << file.size.width << "x" << file.size.height << " "
                << file.frames << " frames" << std::endl;
    }
    std::cout << "stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "quillon-mediaserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
