#pragma once
// Opens the byte stream beneath one RTMP session, in one attempt. Each transport has its
// opener (a socket, with TLS and the proxy's "CONNECT" tunnel as asked, or the HTTP tunnel);
// the client above starts whichever its scheme names and never asks which one it has.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "net/transport/ByteStream.h"

namespace qln::rtmp {

class IStreamOpener {
 public:
  // The open stream, on which nobody has written yet, or why there is none (the stream is then
  // null). Runs at most once, on the opener's I/O thread.
  using Opened = std::function<void(std::exception_ptr failure, std::shared_ptr<IByteStream> stream)>;

  virtual ~IStreamOpener() = default;

  // Starts the attempt; throws to the caller when it cannot begin (an address that is not
  // valid, a second start).
  virtual void Start(Opened opened) = 0;
  // Holds the caller until the outcome is known, at most `bound`, where the transport's caller
  // waits for it; false when the attempt is still running then.
  virtual bool AwaitOutcome(std::chrono::milliseconds bound) = 0;
  // Ends a running attempt; any thread.
  virtual void Stop() = 0;
};

}  // namespace qln::rtmp
