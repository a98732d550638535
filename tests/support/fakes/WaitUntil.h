#pragma once
// Waiting in a test for something that another thread or process brings about.
#include <chrono>
#include <thread>

namespace qln::test {

// Checks done() every few milliseconds until it holds or the timeout passes; returns done().
template <class Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qln::test
