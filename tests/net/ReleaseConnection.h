#pragma once
// Letting go of a connection in a test without leaving its connect thread behind.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "net/NetConnection.h"
#include "support/WaitUntil.h"

namespace qln::test {

// Closes the connection and drops the test's share once the connect thread has dropped its
// own. That thread ends the connection itself when it holds the last share, and a test process
// that returns from main meanwhile destroys the loggers the thread still writes to.
inline void ReleaseConnection(std::shared_ptr<NetConnection>& connection) {
  if (!connection) return;
  connection->Close();
  EXPECT_TRUE(WaitUntil([&] { return connection.use_count() == 1; }, std::chrono::seconds(10)))
      << "the connect thread still holds the connection";
  connection.reset();
}

}  // namespace qln::test
