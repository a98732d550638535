// The toolbar's participants in bursts, on the offscreen platform: a network thread announces N
// participants (then removes them), the GUI thread shows them in both handover pop-ups. Prints
// for each N the wall time until both lists are complete, the GUI thread's CPU time, and the
// longest the GUI thread went without turning its event loop (how late a press would be
// answered). Absolute times depend on the machine; the growth with N is what to look at.
//   build/bench/ui/participants_bench [N...]
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fakes/FakeCaptureGeometry.h"
#include "support/fakes/FakeScreens.h"
#include "support/fakes/FakeTimerService.h"
#include "support/fakes/QtApp.h"
#include "ui/MainWindow.h"
#include "ui/Texts.h"

namespace {

using namespace qln;

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Result {
  double wallMs = 0;
  double guiCpuMs = 0;
  double longestTurnMs = 0;
};

// Runs the GUI thread's event loop until both pop-ups list `count` entries, timing the gaps
// between its turns.
Result ShowUntil(MainWindow& window, int count) {
  Result result;
  QElapsedTimer wall;
  wall.start();
  const double cpu = ThreadCpuMs();
  QElapsedTimer sinceTurn;
  sinceTurn.start();
  QTimer turn;  // a zero timer fires once per turn of the loop
  QObject::connect(&turn, &QTimer::timeout, [&] {
    result.longestTurnMs = std::max(result.longestTurnMs, sinceTurn.nsecsElapsed() / 1e6);
    sinceTurn.restart();
  });
  turn.start(0);
  qln::test::ProcessEventsUntil(
      [&] {
        return window.RdcPopUp()->UserList()->count() == count &&
               window.RdpPopUp()->UserList()->count() == count;
      },
      std::chrono::minutes(10));
  result.wallMs = wall.nsecsElapsed() / 1e6;
  result.guiCpuMs = ThreadCpuMs() - cpu;
  return result;
}

void Print(const char* what, int count, const Result& r) {
  std::printf("%-7s %6d participants: %8.1f ms wall, %8.1f ms GUI CPU, longest turn %6.1f ms\n",
              what, count, r.wallMs, r.guiCpuMs, r.longestTurnMs);
}

}  // namespace

int main(int argc, char** argv) {
  qln::test::QtApp();
  Texts::initInstance("en");
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::stoi(argv[i]));
  if (counts.empty()) counts = {1000, 3000, 10000};

  for (const int count : counts) {
    auto options = std::make_shared<Options>("Linux");
    options->SetVersion("8.5.1.0");
    auto window = MainWindow::Create(
        nullptr, options,  // requests go nowhere
        {std::make_shared<qln::test::FakeScreens>(std::vector<ScreenInfo>{
             qln::test::FakeScreens::Screen("a", 0, 0, 1920, 1080)}),
         std::make_shared<qln::test::FakeCaptureGeometry>(),
         std::make_shared<qln::test::FakeClock>()});
    window->StartSlideIn();
    qln::test::ProcessEventsUntil([&] { return window->RdcPopUp() != nullptr; });

    std::mt19937 random(7);
    std::vector<UserRd> users;
    for (int id = 1; id <= count; ++id) {
      users.emplace_back(id, "Participant " + std::to_string(random() % 1000000));
    }
    std::thread adds([&] {
      for (const UserRd& user : users) window->OnAddUsers({user});
    });
    adds.join();
    Print("add", count, ShowUntil(*window, count));

    std::shuffle(users.begin(), users.end(), random);
    std::thread removes([&] {
      for (const UserRd& user : users) window->OnRemoveUser(user.Id());
    });
    removes.join();
    Print("remove", count, ShowUntil(*window, 1));  // the "no users" entry
    window->CloseWindow();
    qln::test::ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  return 0;
}
