#pragma once
// Opens the byte stream beneath one RTMP session, in one attempt. Each transport has its
// opener (a socket, with TLS and the proxy's "CONNECT" tunnel as asked, or the HTTP tunnel);
// the client above starts whichever its scheme names and never asks which one it has.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "net/transport/ByteStream.h"

namespace qln::rtmp {

class IStreamOpener {
 public:
  // The open stream, on which nobody has written yet, or why there is none (the stream is then
  // null). Runs at most once, on the opener's I/O thread.
  using Opened = std::function<void(std::exception_ptr failure, std::shared_ptr<IByteStream> stream)>;

  virtual ~IStreamOpener() = default;

  // Starts the attempt, once; throws to the caller when it cannot begin.
  virtual void Start(Opened opened) = 0;
  // Holds the caller until the outcome is known, at most `bound`, where the transport's caller
  // waits for it; false when the attempt is still running then. A transport whose caller does
  // not wait returns true at once.
  virtual bool AwaitOutcome(std::chrono::milliseconds bound) = 0;
  // Ends a running attempt; any thread.
  virtual void Stop() = 0;
};

// A transport's way to the media server, fixed when its client is made (through the proxy or
// not); it makes the opener of each connect.
class IStreamRoad {
 public:
  virtual ~IStreamRoad() = default;
  virtual bool throughProxy() const = 0;
  // The opener of one attempt on `io`; throws to the caller when it cannot be made (an address
  // that is not valid).
  virtual std::shared_ptr<IStreamOpener> Opener(asio::io_context& io, const std::string& host, int port) = 0;
};

}  // namespace qln::rtmp
