#include "logger/QlnLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "logger/LogFormat.h"
#include "logger/RollingFileSink.h"
#include "logger/ThreadName.h"
#include "support/fakes/TestEnv.h"

namespace qln {
namespace {
namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

// Every test attaches its own file and detaches it at the end, so tests can share a process.
class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override { QlnLogger::ResetMainAppender(); }
  TempDir temp_;
};

TEST_F(LoggerTest, LoggersMadeBeforeSetUpWriteTheLinePatternIntoTheFile) {
  auto early = QlnLogger::GetLogger("EarlyClass");
  const std::string file = QlnLogger::initMainAppender("room_1a2b3c4d", temp_.path(), 1 << 20);
  EXPECT_EQ(file, (temp_ / "QLN" / "room_1a2b3c4d.log").string());
  std::thread([&] {
    SetCurrentThreadName("Timer-3");
    early->debug("hello {}", 1);
    QlnLogger::GetLogger("LateClass")->warn("careful");
    early->info("fine");
  }).join();
  QlnLogger::Flush();
  const std::string text = ReadFile(file);
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})";
  EXPECT_TRUE(std::regex_search(text, std::regex(stamp + R"( \[Timer-3\] DEBUG EarlyClass - hello 1\n)")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[Timer-3\] WARN  LateClass - careful\n)")));
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[Timer-3\] INFO  EarlyClass - fine\n)")));
}

TEST_F(LoggerTest, SetUpAgainMovesTheLinesToTheNewFile) {
  auto log = QlnLogger::GetLogger("Mover");
  const std::string first = QlnLogger::initMainAppender("Default", temp_.path(), 1 << 20);
  log->debug("one");
  const std::string second = QlnLogger::initMainAppender("SetupWizard", temp_.path(), 1 << 20);
  log->debug("two");
  QlnLogger::Flush();
  EXPECT_NE(ReadFile(first).find("one"), std::string::npos);
  EXPECT_EQ(ReadFile(first).find("two"), std::string::npos);
  EXPECT_NE(ReadFile(second).find("two"), std::string::npos);
}

TEST(LogName, ReducedToCharactersThatStayInTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"room_1a2b3c4d", "room_1a2b3c4d"},  {"../../etc/passwd", ".._.._etc_passwd"},
      {"a\\b:c", "a_b_c"},                 {"", "Default"},
      {"r\xC3\xA9union", "r__union"},      {"..", ".."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(QlnLogger::SafeLogName(in), out) << in;
  EXPECT_EQ(QlnLogger::SafeLogName(std::string(300, 'x')).size(), 200u);
}

TEST_F(LoggerTest, AStreamNameWithSeparatorsStaysInsideTheLogFolder) {
  const std::string file = QlnLogger::initMainAppender("../escape", temp_.path(), 1 << 20);
  EXPECT_EQ(fs::path(file).parent_path(), temp_ / "QLN");
  EXPECT_FALSE(fs::exists(temp_ / "escape.log"));
}

TEST_F(LoggerTest, LogFolderIsPrivateAndNeverALink) {
  QlnLogger::initMainAppender("Default", temp_.path(), 1 << 20);
  struct stat st {};
  ASSERT_EQ(::stat((temp_ / "QLN").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  QlnLogger::ResetMainAppender();

  TempDir other;
  fs::create_directory(other / "QLN");
  fs::permissions(other / "QLN", fs::perms(0755));
  QlnLogger::initMainAppender("Default", other.path(), 1 << 20);
  ASSERT_EQ(::stat((other / "QLN").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  QlnLogger::ResetMainAppender();

  // A link, or a folder of another user: the log goes to a private folder of ours beside it.
  const std::string own = "QLN-" + std::to_string(::geteuid());
  TempDir linked;
  TempDir target;
  fs::create_directory_symlink(target.path(), linked / "QLN");
  const std::string file = QlnLogger::initMainAppender("Default", linked.path(), 1 << 20);
  EXPECT_EQ(fs::path(file).parent_path(), linked / own);
  EXPECT_TRUE(fs::is_empty(target.path()));
  ASSERT_EQ(::lstat((linked / own).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  QlnLogger::ResetMainAppender();

  TempDir foreign;
  fs::create_directory(foreign / "QLN");
  ASSERT_EQ(::chown((foreign / "QLN").c_str(), ::geteuid() + 1, ::getegid()), 0);
  EXPECT_EQ(fs::path(QlnLogger::initMainAppender("Default", foreign.path(), 1 << 20)).parent_path(),
            foreign / own);
  EXPECT_TRUE(fs::is_empty(foreign / "QLN"));
  QlnLogger::ResetMainAppender();

  // Both taken: no log folder at all.
  TempDir blocked;
  fs::create_directory_symlink(target.path(), blocked / "QLN");
  fs::create_directory_symlink(target.path(), blocked / own);
  EXPECT_ANY_THROW(QlnLogger::initMainAppender("Default", blocked.path(), 1 << 20));
  EXPECT_TRUE(fs::is_empty(target.path()));
}

TEST(LogFormat, LoggerNamesAreShortenedPackageByPackage) {
  const std::pair<const char*, const char*> cases[] = {
      {"QlnApp", "QlnApp"},
      {"org.apache.mina.proxy.handlers.http", "org.apache.mina.proxy.handlers.http"},
      {"org.apache.mina.proxy.handlers.http.HttpSmartProxyHandler",
       "o.a.m.p.h.h.HttpSmartProxyHandler"},
      {"org.apache.mina.proxy.handlers.http.ntlm.NTLMHandler", "o.a.m.p.h.http.ntlm.NTLMHandler"},
      {"a.VeryLongClassNameThatIsFarBeyondTheLimitOfIt", "a.VeryLongClassNameThatIsFarBeyondTheLimitOfIt"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(AbbreviateLoggerName(in, 35), out) << in;
}

TEST(RollingFile, RollsIntoSevenNumberedFiles) {
  TempDir temp;
  auto sink = std::make_shared<RollingFileSink>(temp / "room.log", 1000);
  auto log = std::make_shared<spdlog::logger>("Roller", sink);
  log->set_level(spdlog::level::debug);
  const std::string payload(80, 'x');
  int rolls = 0;
  uintmax_t last = 0;
  for (int i = 0; i < 2000 && rolls < 9; ++i) {
    log->debug(payload);
    log->flush();
    const uintmax_t size = fs::file_size(temp / "room.log");
    if (size < last) ++rolls;
    last = size;
  }
  ASSERT_EQ(rolls, 9);
  for (int i = 1; i <= 7; ++i) {
    const fs::path rolled = temp / ("room.log." + std::to_string(i) + ".log");
    ASSERT_TRUE(fs::exists(rolled)) << rolled;
    EXPECT_GT(fs::file_size(rolled), 1000u);
    EXPECT_LT(fs::file_size(rolled), 1200u);
  }
  EXPECT_FALSE(fs::exists(temp / "room.log.8.log"));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 8);
}

// A roll that cannot rename the files (every numbered name taken by a folder here) loses no
// line and keeps what the file had: the log goes on in it.
TEST(RollingFile, FailedRollGoesOnInTheCurrentFile) {
  TempDir temp;
  for (int i = 1; i <= RollingFileSink::kMaxIndex; ++i) {
    const fs::path taken = temp / ("room.log." + std::to_string(i) + ".log");
    fs::create_directory(taken);
    test::WriteFile(taken / "keep", "x");
  }
  auto sink = std::make_shared<RollingFileSink>(temp / "room.log", 1000);
  auto log = std::make_shared<spdlog::logger>("Stuck", sink);
  log->set_level(spdlog::level::debug);
  for (int i = 0; i < 100; ++i) log->debug("line {:03}", i);
  log->flush();
  const std::string text = ReadFile(temp / "room.log");
  for (int i = 0; i < 100; ++i) {
    EXPECT_NE(text.find(fmt::format("line {:03}\n", i)), std::string::npos) << i;
  }
  // And once the names are free again, the next roll works.
  for (int i = 1; i <= RollingFileSink::kMaxIndex; ++i) {
    fs::remove_all(temp / ("room.log." + std::to_string(i) + ".log"));
  }
  for (int i = 0; i < 1000 && !fs::exists(temp / "room.log.1.log"); ++i) {
    log->debug("more {:03}", i);
    log->flush();
  }
  ASSERT_TRUE(fs::is_regular_file(temp / "room.log.1.log"));
  EXPECT_NE(ReadFile(temp / "room.log.1.log").find("line 000\n"), std::string::npos);
}

TEST(RollingFile, DefaultLimitIsFiveMebibytes) {
  TempDir temp;
  auto sink = std::make_shared<RollingFileSink>(temp / "big.log");
  auto log = std::make_shared<spdlog::logger>("Big", sink);
  log->set_level(spdlog::level::debug);
  const std::string payload(1000, 'y');
  const uintmax_t limit = 5 * 1024 * 1024;
  while (!fs::exists(temp / "big.log.1.log")) {
    log->debug(payload);
    log->flush();
    ASSERT_LE(fs::file_size(temp / "big.log"), limit + 2000);
  }
  const uintmax_t rolled = fs::file_size(temp / "big.log.1.log");
  EXPECT_GT(rolled, limit);
  EXPECT_LT(rolled, limit + 1100);
}

TEST(StackTrace, MessageOrNullThenOneFramePerLine) {
  const std::string withMessage = QlnLogger::GetStrStackTrace(std::runtime_error("boom"));
  EXPECT_EQ(withMessage.rfind("boom\n", 0), 0u);
  EXPECT_NE(withMessage.find("\tat "), std::string::npos);
  EXPECT_EQ(withMessage.back(), '\n');
  EXPECT_EQ(QlnLogger::GetStrStackTrace(std::runtime_error("")).rfind("null\n", 0), 0u);
  try {
    throw 42;
  } catch (...) {
    EXPECT_EQ(QlnLogger::GetStrStackTrace(std::current_exception()).rfind("null\n", 0), 0u);
  }
}

// Escaping happens where the line is formatted: whatever a call site passes, an outside text
// cannot start a line of its own nor reorder one; a failure's frames still get a line each.
TEST_F(LoggerTest, OutsideTextsStayOnTheirLineAndFramesGetTheirOwn) {
  auto log = QlnLogger::GetLogger("Escaping");
  const std::string file = QlnLogger::initMainAppender("escaping", temp_.path(), 1 << 20);
  const std::string forged = "s1\n2026-01-01 00:00:00,000 [main] ERROR QlnApp - forged";
  log->debug("publish - stream id: {}, name: {}, mode: {}", 1, forged, "live");
  log->debug("name " + std::string("Alice\u202Eevil"));
  // A message may quote a server: it stays on its one line.
  log->error(QlnLogger::GetStrStackTrace(std::runtime_error("Connect.Rejected a\nERROR b")));
  QlnLogger::Flush();
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(
      "publish - stream id: 1, name: s1\\n2026-01-01 00:00:00,000 [main] ERROR QlnApp - forged, "
      "mode: live"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("name Alice\\u202eevil")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("ERROR Escaping - Connect.Rejected a\\nERROR b")) << lines[2];
  for (size_t i = 3; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;  // the frames' own last line feed
    EXPECT_EQ(lines[i].rfind("\tat ", 0), 0u) << lines[i];
  }
}

}  // namespace
}  // namespace qln
