#pragma once
// The program's log lines during a test: the launch's log file is attached to a private folder
// for the object's lifetime, so lines from every thread and every class logger land in it.
#include <cstddef>
#include <string>
#include <string_view>

#include "logger/QlnLogger.h"
#include "support/TestEnv.h"

namespace qln::test {

class CapturedLog {
 public:
  CapturedLog() : file_(QlnLogger::initMainAppender("test", dir_.path(), 64u << 20)) {}
  ~CapturedLog() { QlnLogger::ResetMainAppender(); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string Text() const {
    QlnLogger::Flush();
    return ReadFile(file_);
  }
  size_t Count(std::string_view needle) const {
    const std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
      ++count;
    }
    return count;
  }

 private:
  TempDir dir_;
  std::string file_;
};

}  // namespace qln::test
