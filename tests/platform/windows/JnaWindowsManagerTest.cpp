// The window tools on the test desktop: windows the test creates are found by a piece of their
// title, restored when minimised and brought to the front; titles are matched on their first
// 511 bytes; nothing moves while the Windows layer counts as unavailable.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "WinTestWindow.h"
#include "platform/Platform.h"
#include "platform/windows/JnaWindowsManager.h"
#include "platform/windows/WinText.h"
#include "tools/ProcessFlags.h"

namespace qln {
namespace {

using namespace std::chrono_literals;
using test::UniqueMarker;
using test::WaitUntil;
using test::WinTestWindow;

// The tests create real windows with unique titles, minimise or cover them, call the window tools
// and read the outcome back from Windows. Preparing steps wait until the desktop has reached the
// wanted state, but the checks after a call look at once, so the call must have finished its work
// when it returns. ProcessFlags::JNAIsLoaded is shared by the whole process: SetUp raises it,
// TearDown lowers it, and one test lowers it midway. The foreground is shared too, so another
// program taking it during a run can upset the results.
class JnaWindowsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ProcessFlags::JNAIsLoaded = true; }
  void TearDown() override { ProcessFlags::JNAIsLoaded = false; }

  // The offset is added to all four frame numbers, so 40 gives 240, 240, 540, 440 and a second
  // window does not lie exactly on the first.
  static std::unique_ptr<WinTestWindow> Window(const std::wstring& title, int offset = 0) {
    return std::make_unique<WinTestWindow>(WinTestWindow::Options{
        .title = title, .frame = {200 + offset, 200 + offset, 500 + offset, 400 + offset}});
  }

  // How long a call takes.
  static std::chrono::milliseconds Timed(const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    // The cast cuts fractions off, so 499.9 ms counts as 499 and a lower bound is never met by
    // rounding up.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
  }

  // A failed ASSERT leaves only this helper: the test is marked as failed, but its body runs on.
  static void Minimise(HWND window) {
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(WaitUntil([&] { return IsIconic(window) != FALSE; }));
  }

  // Windows may refuse or delay a change of foreground. Without the wait the window under test
  // might still be in front, and the later check would prove nothing.
  static void PutInFront(HWND window) {
    ::SetForegroundWindow(window);
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == window; }));
  }
};

TEST_F(JnaWindowsManagerTest, MinimisedWindowIsRestoredAndBroughtToFront) {
  const std::wstring marker = UniqueMarker(L"[CORVEL]");
  auto conference = Window(L"Activity " + marker + L" - Browser");
  auto other = Window(UniqueMarker(L"Other"), 40);
  Minimise(conference->Handle());
  // This comes after the minimising, which can itself hand the foreground to another window.
  PutInFront(other->Handle());

  const auto took = Timed([&] { JnaWindowsManager::SetForegroundWindow(WideToUtf8(marker)); });

  EXPECT_FALSE(IsIconic(conference->Handle()));
  EXPECT_EQ(GetForegroundWindow(), conference->Handle());
  EXPECT_GE(took, 500ms) << "a pause after the restore and one after the foreground change";
}

TEST_F(JnaWindowsManagerTest, VisibleWindowIsBroughtToFrontWithOnePause) {
  const std::wstring marker = UniqueMarker(L"[CORVEL]");
  auto conference = Window(marker);
  auto other = Window(UniqueMarker(L"Other"), 40);
  PutInFront(other->Handle());

  const auto took = Timed([&] { JnaWindowsManager::SetForegroundWindow(WideToUtf8(marker)); });

  EXPECT_EQ(GetForegroundWindow(), conference->Handle());
  // Only a lower bound, so a slow machine cannot fail it.
  EXPECT_GE(took, 250ms);
}

TEST_F(JnaWindowsManagerTest, OnlyTheFirstMatchingWindowInDesktopOrderComesForward) {
  const std::wstring marker = UniqueMarker(L"[CORVEL]");
  auto first = Window(marker + L" one");
  auto second = Window(marker + L" two", 40);
  Minimise(first->Handle());
  Minimise(second->Handle());
  // The desktop's order decides which one is first.
  std::vector<HWND> order;
  // EnumWindows takes a plain function pointer, so the lambda captures nothing and the vector
  // travels through the LPARAM. The order is read after both windows are minimised, because
  // minimising changes it.
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&order));
  HWND expected = nullptr;
  for (HWND window : order) {
    if (window == first->Handle() || window == second->Handle()) {
      expected = window;
      break;
    }
  }
  ASSERT_NE(expected, nullptr);
  // Both windows start minimised, so the one that is still iconic afterwards is the one the call
  // left alone.
  HWND untouched = expected == first->Handle() ? second->Handle() : first->Handle();

  JnaWindowsManager::SetForegroundWindow(WideToUtf8(marker));

  EXPECT_FALSE(IsIconic(expected));
  EXPECT_TRUE(IsIconic(untouched)) << "enumeration stops at the first match";
}

TEST_F(JnaWindowsManagerTest, TitlesAreMatchedOnTheirFirst511Bytes) {
  const std::wstring marker = UniqueMarker(L"[CORVEL]");
  // The marker's last character at byte 511 (index 510) is read; one byte further it is not.
  for (const bool fits : {true, false}) {
    SCOPED_TRACE(fits);
    const size_t end = fits ? 511 : 512;
    // The padding puts the marker's end at the chosen byte: a marker of 20 characters gets 491 or
    // 492 x's before it. Characters equal bytes here only while the marker is plain ASCII. The
    // tail makes the title 516 or 517 long, so it is cut to 511 in both rounds.
    const std::wstring title = std::wstring(end - marker.size(), L'x') + marker + L" tail";
    auto window = Window(title);
    Minimise(window->Handle());
    EXPECT_EQ(JnaWindowsManager::ReadTitle(window->Handle()).size(), 511u);

    JnaWindowsManager::SetForegroundWindow(WideToUtf8(marker));

    // With its last character cut off the marker is no longer found, and the window stays
    // minimised.
    EXPECT_EQ(IsIconic(window->Handle()) == FALSE, fits);
  }
}

TEST_F(JnaWindowsManagerTest, TitleThatNoWindowHoldsChangesNothing) {
  auto window = Window(UniqueMarker(L"Unrelated"));
  Minimise(window->Handle());
  JnaWindowsManager::SetForegroundWindow(WideToUtf8(UniqueMarker(L"[CORVEL] absent")));
  EXPECT_TRUE(IsIconic(window->Handle()));
}

TEST_F(JnaWindowsManagerTest, NothingMovesWithoutTheWindowsLayer) {
  const std::wstring marker = UniqueMarker(L"[CORVEL]");
  auto window = Window(marker);
  Minimise(window->Handle());
  // Lowered only now, after the window is ready; both overloads, by title and by handle, must heed
  // it.
  ProcessFlags::JNAIsLoaded = false;

  JnaWindowsManager::SetForegroundWindow(WideToUtf8(marker));
  JnaWindowsManager::SetForegroundWindow(window->Handle());

  EXPECT_TRUE(IsIconic(window->Handle()));
}

TEST_F(JnaWindowsManagerTest, PlatformToolsAreTheWindowsOnes) {
  const std::wstring marker = UniqueMarker(L"[CORVEL]");
  auto window = Window(marker);
  Minimise(window->Handle());
  // Goes through the platform's object instead of the static class; the restored window shows that
  // the call reaches Windows.
  const auto tools = CurrentPlatform().WindowTools();
  ASSERT_NE(tools, nullptr);
  tools->SetForegroundWindow(WideToUtf8(marker));
  EXPECT_FALSE(IsIconic(window->Handle()));
}

}  // namespace
}  // namespace qln
