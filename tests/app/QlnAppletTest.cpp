// The page-script bridge against a scripted page, on a fake clock; then once on real timer
// threads through the process entry to a session on fake parts.
#include "launch/QlnApplet.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "FakeSession.h"
#include "launch/ProgramServices.h"
#include "launch/QlnLibrary.h"
#include "support/fakes/CapturedLog.h"
#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"
#include "tools/ProcessFlags.h"
#include "tools/ThreadTimerService.h"

namespace qln::test {
namespace {
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// The fake page looks scripts up by their exact text, so these three must match what the bridge
// evaluates character for character; a mismatch gives a none answer, not an error. The version
// inside the init script is the one GetVersion() is expected to return further down, so the two
// change together.
constexpr const char* kInit = "appSharing.appletInit('9.5.1.1120');";
constexpr const char* kPublish = "appSharing.appletPublish();";
constexpr const char* kStopPublish = "appSharing.appletStopPublish();";
// An answer holding just this one text takes the link route, AppletStartV2. Longer or empty arrays
// are read as separate fields and take the nine-argument AppletStart.
constexpr const char* kLink = "quillon:h&en&1935&rtmp&room&room&12&0";

ScriptValue Text(std::string text) { return {std::move(text)}; }
ScriptValue Texts(const std::vector<std::string>& texts) {
  ScriptValue::Array elements;
  for (const auto& text : texts) elements.push_back(Text(text));
  return {std::move(elements)};
}

// A page whose answers the test scripts, script by script; it counts every evaluation.
class FakePage final : public IPageHost, public IPageWindow {
 public:
  // Filled without taking mutex_, so a test on real timer threads must finish scripting before it
  // calls init(). On the fake clock a test may change answers between two Advance calls.
  std::map<std::string, std::function<ScriptValue()>> answers;
  bool hasWindow = true;

  std::shared_ptr<IPageWindow> GetWindow() override {
    if (!hasWindow) return nullptr;
    // The aliasing constructor with an empty owner gives a non-null pointer that owns nothing:
    // releasing it never deletes the page, and the page must outlive whoever holds it.
    return std::shared_ptr<IPageWindow>(std::shared_ptr<IPageWindow>{}, this);
  }
  // The evaluation is counted before the answer runs, so a script that throws still counts as
  // asked. The answer is copied under the lock but called after it is released: an answer may call
  // back into the bridge, and one that led back to Eval or Count would otherwise lock the
  // non-recursive mutex twice. A script without an answer gives none, which the polls read as "not
  // ready, ask again".
  ScriptValue Eval(const std::string& script) override {
    std::function<ScriptValue()> answer;
    {
      std::lock_guard lock(mutex_);
      ++counts_[script];
      auto it = answers.find(script);
      if (it != answers.end()) answer = it->second;
    }
    return answer ? answer() : ScriptValue{};
  }
  int Count(const std::string& script) {
    std::lock_guard lock(mutex_);
    return counts_[script];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// Records the starts and stops the bridge asks of the process entry.
class FakeEntry final : public QlnApplet::IEntry {
 public:
  // Joining all nine arguments with a bar keeps empty ones visible and in position: seven empty
  // fields, then 0, then an empty ninth read "|||||||0|".
  bool AppletStart(const std::string& a, const std::string& b, const std::string& c,
                   const std::string& d, const std::string& e, const std::string& f,
                   const std::string& g, const std::string& h, const std::string& i) override {
    log.Add("AppletStart " + a + "|" + b + "|" + c + "|" + d + "|" + e + "|" + f + "|" + g +
            "|" + h + "|" + i);
    return true;
  }
  bool AppletStartV2(const std::string& link) override {
    log.Add("AppletStartV2 " + link);
    return true;
  }
  void Stop() override { log.Add("Stop"); }
  CallLog log;
};

class QlnAppletTest : public ::testing::Test {
 protected:
  // The bridge goes first because it points at page_ without owning it. The library reset clears
  // the process-wide embedded flag the bridge has set, which would otherwise still be set when the
  // next test starts.
  void TearDown() override {
    applet_.reset();
    timers_->Clear();
    QlnLibrary::ResetForTests();
  }

  // A bridge on the page, initialised in the page's mode.
  void Init(ScriptValue mode = Text("publication")) {
    page_.answers[kInit] = [mode] { return mode; };
    // The bridge gets the fake timers' own clock, so its 20 s limit and its poll periods both move
    // with Advance and no real time passes.
    applet_ = QlnApplet::Create(std::shared_ptr<IPageHost>(std::shared_ptr<IPageHost>{}, &page_),
                                {entry_, timers_, timers_->Clock()});
    applet_->init();
  }
  void PublishAnswers(ScriptValue answer) {
    page_.answers[kPublish] = [answer] { return answer; };
  }
  // Each line keeps its line break, so an expectation can end in "\n" to require that the logged
  // line stops there.
  std::string Lines() const {
    std::string text;
    for (const auto& line : lines_.Lines()) text += line + "\n";
    return text;
  }
  size_t LineCount(const std::string& text) const { return lines_.LinesWith(text).size(); }

  FakePage page_;
  std::shared_ptr<FakeEntry> entry_ = std::make_shared<FakeEntry>();
  std::shared_ptr<FakeTimerService> timers_ = std::make_shared<FakeTimerService>();
  std::shared_ptr<QlnApplet> applet_;
  CapturedLog lines_;
};

TEST_F(QlnAppletTest, ThePageNotReadyThenReadyWithALinkStartsOnceThenThePollAsksToStop) {
  int asked = 0;
  // Asks one to three, at 0, 250 and 500 ms, get none; the fourth, at 750 ms, gets the link. That
  // is why four asks are expected after advancing 750 ms.
  page_.answers[kPublish] = [&] { return ++asked < 4 ? ScriptValue{} : Texts({kLink}); };
  bool stop = false;
  page_.answers[kStopPublish] = [&] { return ScriptValue{stop}; };
  Init();
  EXPECT_NE(Lines().find("QlnApplet DEBUG Try to Start in mode 'publication'"), std::string::npos);
  timers_->Advance(0ms);  // the first ask is at once
  EXPECT_EQ(page_.Count(kPublish), 1);
  timers_->Advance(750ms);
  EXPECT_EQ(page_.Count(kPublish), 4);
  EXPECT_EQ(entry_->log.Take(), Calls{std::string("AppletStartV2 ") + kLink});
  EXPECT_NE(Lines().find("QlnApplet DEBUG StartedV2 in publication Mode"), std::string::npos);
  // The stop poll asks at once after the start, then every 3 s; false keeps it going.
  EXPECT_EQ(page_.Count(kStopPublish), 1);
  timers_->Advance(6000ms);
  // Asked at 750, 3750 and 6750 ms on the fake clock. The ask at 9750 ms is the fourth and the
  // first to see true.
  EXPECT_EQ(page_.Count(kStopPublish), 3);
  EXPECT_EQ(page_.Count(kPublish), 4);

  stop = true;
  timers_->Advance(3000ms);
  EXPECT_EQ(entry_->log.Take(), Calls{"Stop"});
  EXPECT_NE(Lines().find("QlnApplet DEBUG Stopped in publication Mode"), std::string::npos);
  EXPECT_EQ(timers_->Pending(), 0u);
  timers_->Advance(30s);
  EXPECT_EQ(page_.Count(kStopPublish), 4);
}

TEST_F(QlnAppletTest, FieldsArePaddedToNineAndOnlyTheFirstNineAreRead) {
  const std::vector<std::string> twelve = {"h", "en", "1935", "rtmp", "room", "s",
                                           "12", "1",  "8.5.1.0", "x", "y", "z"};
  // Missing fields are padded with empty texts, except the eighth, which becomes "0": seven fields
  // give "...|12|0|". A count of one is left out because a lone element is the link form.
  const std::pair<size_t, const char*> cases[] = {
      {0, "AppletStart |||||||0|"},
      {7, "AppletStart h|en|1935|rtmp|room|s|12|0|"},
      {8, "AppletStart h|en|1935|rtmp|room|s|12|1|"},
      {12, "AppletStart h|en|1935|rtmp|room|s|12|1|8.5.1.0"},
  };
  for (const auto& [count, expected] : cases) {
    SCOPED_TRACE(count);
    std::vector<std::string> fields(twelve.begin(), twelve.begin() + count);
    ScriptValue answer = Texts(fields);
    // Elements past the ninth are never read: one that is not a text changes nothing.
    if (count == 12) std::get<ScriptValue::Array>(answer.value)[10] = ScriptValue{2.0};
    PublishAnswers(answer);
    Init();
    timers_->Advance(0ms);
    EXPECT_EQ(entry_->log.Take(), Calls{expected});
    EXPECT_NE(Lines().find("QlnApplet DEBUG Started in publication Mode"), std::string::npos);
    // The start has armed a stop poll, and this page never answers it, so it would keep running
    // into the next case unless the bridge and its timers are dropped here.
    applet_.reset();
    timers_->Clear();
  }
}

TEST_F(QlnAppletTest, APageThatNeverAnswersTimesOutAfterTwentySeconds) {
  Init();
  timers_->Advance(19999ms);
  EXPECT_EQ(page_.Count(kPublish), 80);  // at 0, 250, ... 19750 ms
  EXPECT_EQ(LineCount("Timeout 20 secondes for starting applet"), 0u);
  timers_->Advance(1ms);  // the run at 20000 ms is the last
  // The run at 20000 ms still asks the page before it reports the time-out, hence 81 asks and not
  // 80.
  EXPECT_EQ(page_.Count(kPublish), 81);
  EXPECT_EQ(LineCount("QlnApplet ERROR Timeout 20 secondes for starting applet"), 1u);
  EXPECT_NE(Lines().find("QlnApplet DEBUG Stop check publish Task"), std::string::npos);
  timers_->Advance(25s);
  EXPECT_EQ(page_.Count(kPublish), 81);
  EXPECT_TRUE(entry_->log.Calls().empty());
  // The page can still start by itself.
  EXPECT_TRUE(applet_->StartV2(kLink));
  EXPECT_EQ(entry_->log.Take(), Calls{std::string("AppletStartV2 ") + kLink});
}

TEST_F(QlnAppletTest, OnlyThePublicationModeArmsThePoll) {
  // The mode is compared with its case: "Publication" is logged like any other mode but arms
  // nothing. The last line ends in "\n" because the message for a none answer begins with the same
  // words and would match as well.
  const std::pair<ScriptValue, const char*> cases[] = {
      {Text("Publication"), "QlnApplet DEBUG Try to Start in mode 'Publication'"},
      {Text("meeting"), "QlnApplet DEBUG Try to Start in mode 'meeting'"},
      // The page's text cannot forge a log line.
      {Text("x\nERROR forged"), "QlnApplet DEBUG Try to Start in mode 'x\\nERROR forged'"},
      {ScriptValue{}, "QlnApplet ERROR ************** Failed to call appSharing.appletInit is return null"},
      {ScriptValue{true}, "QlnApplet ERROR ************** Failed to call appSharing.appletInit\n"},
  };
  for (const auto& [mode, line] : cases) {
    SCOPED_TRACE(line);
    lines_.Clear();
    Init(mode);
    EXPECT_NE(Lines().find(line), std::string::npos) << Lines();
    timers_->Advance(1s);
    EXPECT_EQ(timers_->Pending(), 0u);
    // The page and its counts are shared by all the cases, so zero here also covers the cases
    // before this one.
    EXPECT_EQ(page_.Count(kPublish), 0);
  }
  page_.hasWindow = false;
  Init();
  EXPECT_NE(Lines().find("QlnApplet ERROR ************** Failed to get JSObject"), std::string::npos);
  EXPECT_EQ(timers_->Pending(), 0u);
}

TEST_F(QlnAppletTest, ADirectStartWhileThePollRunsIsTheOnlyStart) {
  Init();
  timers_->Advance(500ms);
  // The ninth argument is left to its default and reaches the entry as an empty text.
  EXPECT_TRUE(applet_->Start("h", "en", "1935", "rtmp", "room", "s", "12", "1"));
  EXPECT_EQ(entry_->log.Take(), Calls{"AppletStart h|en|1935|rtmp|room|s|12|1|"});
  EXPECT_NE(Lines().find("QlnApplet DEBUG Stop check publish Task"), std::string::npos);
  // The page is ready now, but nobody asks it any more; a second start is refused quietly.
  PublishAnswers(Texts({kLink}));
  timers_->Advance(5s);
  // The three asks are those at 0, 250 and 500 ms, before the direct start ended the poll.
  EXPECT_EQ(page_.Count(kPublish), 3);
  // A refused second start still returns true, so the return value does not tell the page whether
  // this call started anything; the log line and the empty entry log do.
  EXPECT_TRUE(applet_->StartV2(kLink));
  EXPECT_TRUE(applet_->Start("h", "en", "1935", "rtmp", "room", "s", "12"));
  EXPECT_EQ(LineCount("QlnApplet DEBUG Start already called"), 2u);
  EXPECT_TRUE(entry_->log.Calls().empty());
  // A start made by the page itself arms no stop poll; that poll follows a start made by the
  // publish poll.
  EXPECT_EQ(timers_->Pending(), 0u);
}

// The page may start by itself before the bridge has armed its poll (from its init handler, or
// from its own thread meanwhile): the poll then finds the start taken and ends at its first run
// instead of asking the page four times a second for the rest of the process.
TEST_F(QlnAppletTest, AStartBeforeThePollIsArmedEndsThePollAtItsFirstRun) {
  PublishAnswers(Texts({kLink}));
  // Written out instead of using Init(), which would replace this answer. The handler uses
  // applet_, so the bridge must be stored there before init() evaluates the script.
  page_.answers[kInit] = [this] {
    EXPECT_TRUE(applet_->StartV2(kLink));
    return Text("publication");
  };
  applet_ = QlnApplet::Create(std::shared_ptr<IPageHost>(std::shared_ptr<IPageHost>{}, &page_),
                              {entry_, timers_, timers_->Clock()});
  applet_->init();
  EXPECT_EQ(entry_->log.Take(), Calls{std::string("AppletStartV2 ") + kLink});
  timers_->Advance(1min);
  EXPECT_EQ(timers_->Pending(), 0u);
  EXPECT_EQ(LineCount("QlnApplet DEBUG Start already called"), 1u);
  // The poll checks whether the start is taken before it evaluates anything, so even its single
  // run leaves the page unasked.
  EXPECT_EQ(page_.Count(kPublish), 0);
  EXPECT_TRUE(entry_->log.Calls().empty());
}

TEST_F(QlnAppletTest, AnswersOfTheWrongShapeAreRefusedAndConsumeTheStart) {
  // One element over the limit, 101 in all. Every element is a valid text, so the refusal can come
  // from the count alone.
  ScriptValue::Array huge(QlnApplet::kMaxPublishElements + 1, Text("x"));
  ScriptValue::Array fieldsWithABoolean = std::get<ScriptValue::Array>(
      Texts({"h", "en", "1935", "rtmp", "room", "s", "12", "0", ""}).value);
  fieldsWithABoolean[7] = ScriptValue{false};
  const std::pair<ScriptValue, const char*> cases[] = {
      {Text(kLink), "QlnApplet ERROR ************** appletPublish return not a array"},
      {ScriptValue{1935.0}, "QlnApplet ERROR ************** appletPublish return not a array"},
      {ScriptValue{ScriptValue::Array{ScriptValue{42.0}}},
       "QlnApplet ERROR ************** publishTask error element 0 is a number, not a text"},
      {ScriptValue{ScriptValue::Array{ScriptValue{}}},
       "QlnApplet ERROR ************** publishTask error element 0 is none, not a text"},
      {ScriptValue{fieldsWithABoolean},
       "QlnApplet ERROR ************** publishTask error element 7 is a boolean, not a text"},
      {ScriptValue{huge}, "QlnApplet ERROR ************** publishTask error the answer holds 101 elements"},
  };
  for (const auto& [answer, line] : cases) {
    SCOPED_TRACE(line);
    lines_.Clear();
    PublishAnswers(answer);
    Init();
    // Ten seconds is well short of the 20 s time-out, so an empty timer list shows that the answer
    // itself ended the poll.
    timers_->Advance(10s);
    EXPECT_NE(Lines().find(line), std::string::npos) << Lines();
    EXPECT_EQ(page_.Count(kStopPublish), 0);  // no stop poll without a start
    EXPECT_EQ(timers_->Pending(), 0u);
    // A refused answer uses up the bridge's one start, unlike the time-out, after which the page
    // can still start. Each Init() builds a new bridge, so the next case has its start again.
    EXPECT_TRUE(applet_->StartV2(kLink));
    EXPECT_NE(Lines().find("QlnApplet DEBUG Start already called"), std::string::npos);
    EXPECT_TRUE(entry_->log.Calls().empty());
  }
}

TEST_F(QlnAppletTest, AFailingPublishScriptEndsThePoll) {
  page_.answers[kPublish] = []() -> ScriptValue { throw std::runtime_error("appSharing is not defined"); };
  Init();
  timers_->Advance(5s);
  // Five seconds would hold 21 asks at 250 ms each; a single one shows that the exception ended
  // the poll instead of being retried.
  EXPECT_EQ(page_.Count(kPublish), 1);
  EXPECT_NE(Lines().find("QlnApplet ERROR ************** publishTask error appSharing is not defined"),
            std::string::npos);
  EXPECT_EQ(timers_->Pending(), 0u);
}

TEST_F(QlnAppletTest, TheStopPollOutlivesAFailingScriptButNotAWrongAnswer) {
  PublishAnswers(Texts({kLink}));
  int asked = 0;
  // The asks fall at 0, 3, 6 and 9 s: none, an exception, none, then a text. The exception leaves
  // the poll armed, while the text ends it without stopping the session, so the entry records no
  // Stop.
  page_.answers[kStopPublish] = [&]() -> ScriptValue {
    if (++asked == 2) throw std::runtime_error("page reloading");
    return asked < 4 ? ScriptValue{} : Text("yes");
  };
  Init();
  timers_->Advance(0ms);
  timers_->Advance(3000ms);
  EXPECT_NE(Lines().find("QlnApplet ERROR ************** stopPublishTask error page reloading"),
            std::string::npos);
  EXPECT_EQ(timers_->Pending(), 1u);
  timers_->Advance(6000ms);
  EXPECT_NE(Lines().find("QlnApplet ERROR ************** stopPublishTask error the answer is a text, not a "
                         "boolean"),
            std::string::npos);
  EXPECT_EQ(timers_->Pending(), 0u);
  timers_->Advance(30s);
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(entry_->log.Take(), Calls{std::string("AppletStartV2 ") + kLink});
}

TEST_F(QlnAppletTest, TheBridgeMarksTheProcessEmbeddedUntilTheTestsReset) {
  EXPECT_FALSE(ProcessFlags::IsPageEmbedded);
  // A mode that arms no poll is used on purpose: the flag comes with the bridge, not with a
  // publication.
  Init(Text("meeting"));
  EXPECT_TRUE(ProcessFlags::IsPageEmbedded);
  EXPECT_EQ(applet_->GetVersion(), "9.5.1.1120");
  QlnLibrary::ResetForTests();
  EXPECT_FALSE(ProcessFlags::IsPageEmbedded);
}

// Real timer threads: the poll's start races the page's own start, and exactly one passes.
TEST_F(QlnAppletTest, ThePollAndADirectStartRacingStartOnce) {
  for (int round = 0; round < 50; ++round) {
    auto timers = std::make_shared<ThreadTimerService>("Poll");
    auto entry = std::make_shared<FakeEntry>();
    // Owned by the bridge: a poll run may still be asking it when the test lets go.
    auto page = std::make_shared<FakePage>();
    page->answers[kInit] = [] { return Text("publication"); };
    page->answers[kPublish] = [] { return Texts({kLink}); };
    auto applet = QlnApplet::Create(page, {entry, timers, std::make_shared<SteadyClock>()});
    applet->init();
    applet->StartV2(kLink);
    // A poll run in progress holds the bridge, and the bridge its timer service: the run has
    // ended, its start included, once the bridge is gone.
    const std::weak_ptr<QlnApplet> bridge = applet;
    applet.reset();
    timers.reset();
    test::WaitUntil([&] { return bridge.expired(); }, 30s);
    ASSERT_TRUE(bridge.expired()) << "round " << round;
    // Both starts carry the same link, so the count cannot tell which one won, just that the other
    // was refused. The log is read after the bridge has expired, when no poll run can still add to
    // it.
    EXPECT_EQ(entry->log.Calls().size(), 1u) << "round " << round;
  }
}

// The program's own wiring: the process entry's embedding operations and its timer service.
TEST(QlnAppletProgram, PublicationStartsASessionAndTheStopPollEndsIt) {
  TempDir temp;
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  auto log = std::make_shared<CallLog>();
  auto parts = std::make_shared<FakeParts>(log);
  SetProgramServices({parts, parts, std::make_shared<ThreadTimerService>("Timer")});
  FakePage page;
  // Atomic because the answer reads it on a timer thread while the test thread sets it.
  std::atomic<bool> stop{false};
  page.answers[kInit] = [] { return Text("publication"); };
  page.answers[kPublish] = [] { return Texts({kLink}); };
  page.answers[kStopPublish] = [&] { return ScriptValue{stop.load()}; };
  auto applet =
      QlnApplet::Create(std::shared_ptr<IPageHost>(std::shared_ptr<IPageHost>{}, &page));
  applet->init();
  // The stop is held back until the session runs, so the stop poll has something to end.
  ASSERT_TRUE(WaitUntil([] { return QlnLibrary::IsRunning(); }, 30s));
  ASSERT_TRUE(QlnApp::GetApp());
  stop = true;
  // The next stop ask can be up to 3 s away, and closing a connected session adds its own delays,
  // so the bound is generous. A wait that runs out shows up in the check after the workers are
  // joined.
  WaitUntil([] { return !QlnApp::GetApp(); }, 30s);
  QlnLibrary::JoinWorkers();
  EXPECT_FALSE(QlnApp::GetApp());
  EXPECT_FALSE(QlnLibrary::IsRunning());
  applet.reset();
  QlnLibrary::ResetForTests();
  // Replaces the real timer service, so later users of the program services in this process do not
  // start timer threads.
  SetProgramServices({parts, parts, std::make_shared<FakeTimerService>()});
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qln::test
