#pragma once
// Waiting in a test for something that another thread or process brings about.
#include <chrono>
#include <thread>

namespace qln::test {

// Checks done() every `every` until it holds or the timeout passes; returns done(). A check that
// runs a program or reads a file asks for a longer step than the default.
template <class Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace qln::test
