#pragma once
// rtmpsrv (rtmpdump) as an encrypted-RTMP peer. It always binds 0.0.0.0:1935 and reads commands
// from its standard input, so it runs only inside a private network namespace: a test re-runs
// itself there with RunInPrivateNetwork and starts the server from the re-run.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/fakes/TestEnv.h"

namespace qln::test {

class Rtmpsrv {
 public:
  static constexpr int kPort = 1935;  // rtmpsrv cannot be told otherwise

  static bool Available();
  // Starts rtmpsrv with its files in a folder of its own; throws when it does not come up.
  Rtmpsrv();
  ~Rtmpsrv();
  Rtmpsrv(const Rtmpsrv&) = delete;
  Rtmpsrv& operator=(const Rtmpsrv&) = delete;

  // Ends the server; its log is complete afterwards.
  void Stop();
  // What it printed about the sessions it served (handshake, decoded commands).
  std::string Log() const;

 private:
  TempDir dir_;
  int stdinHolder_ = -1;
  std::unique_ptr<Subprocess> process_;
};

// True inside the re-run that RunInPrivateNetwork started.
bool InPrivateNetwork();

// Runs the test `fullName` ("Suite.Test") of this executable again in a private network
// namespace with the loopback interface up, and waits at most `timeout` for it. Returns an
// empty text when the re-run passed, else what went wrong with its output; sets *skipped when
// the machine cannot make a namespace.
std::string RunInPrivateNetwork(const std::string& fullName, std::chrono::seconds timeout, bool* skipped);

}  // namespace qln::test
