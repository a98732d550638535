#pragma once
// What the program's loggers write while a CapturedLog exists, one entry per line as
// "Logger LEVEL message", the message escaped as the log file carries it. Safe while other
// threads log.
#include <memory>
#include <string>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace qln::test {

class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> Lines() const;
  // The lines that hold `text`.
  std::vector<std::string> LinesWith(const std::string& text) const;
  // Forgets the lines captured so far.
  void Clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace qln::test
