#pragma once
// Letting go of a connection in a test without leaving its connect thread behind.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "net/NetConnection.h"
#include "support/fakes/WaitUntil.h"

namespace qln::test {

// Closes the connection and drops the test's share once no other thread holds one, so that the
// connection ends here and joins its threads: ended by a network report's last share instead, it
// would leave a thread writing to the loggers that a test process returning from main destroys.
inline void ReleaseConnection(std::shared_ptr<NetConnection>& connection) {
  if (!connection) return;
  connection->Close();
  EXPECT_TRUE(WaitUntil([&] { return connection.use_count() == 1; }, std::chrono::seconds(10)))
      << "another thread still holds the connection";
  connection.reset();
}

}  // namespace qln::test
