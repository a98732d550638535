// The ledger by which the X11 hook tells the program's own synthesized input from the sharer's:
// a note stands for one event of its kind and detail, for a while.
#include "platform/SynthesizedInput.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

using namespace std::chrono_literals;
using Kind = SynthesizedInputLedger::Kind;

class SynthesizedInputLedgerTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{};
  SynthesizedInputLedger ledger_{[this] { return now_; }};
};

TEST_F(SynthesizedInputLedgerTest, ANoteStandsForOneEventOfItsKindAndDetail) {
  ledger_.Note(Kind::KeyRelease, 9);   // our Escape
  ledger_.Note(Kind::ButtonPress, 1);  // our click
  EXPECT_FALSE(ledger_.TakeOwn(Kind::ButtonPress, 9));  // another kind
  EXPECT_FALSE(ledger_.TakeOwn(Kind::KeyRelease, 10));  // another key
  EXPECT_TRUE(ledger_.TakeOwn(Kind::KeyRelease, 9));
  // The same key again right after ours: the sharer's (or another program's).
  EXPECT_FALSE(ledger_.TakeOwn(Kind::KeyRelease, 9));
  EXPECT_TRUE(ledger_.TakeOwn(Kind::ButtonPress, 1));
  EXPECT_FALSE(ledger_.TakeOwn(Kind::ButtonPress, 1));
}

TEST_F(SynthesizedInputLedgerTest, AnOldNoteNoLongerStandsForAnEvent) {
  ledger_.Note(Kind::ButtonPress, 1);
  ledger_.Note(Kind::ButtonPress, 3);
  now_ += SynthesizedInputLedger::kMatchWindow;
  EXPECT_TRUE(ledger_.TakeOwn(Kind::ButtonPress, 1));  // just in time
  now_ += 1ms;
  EXPECT_FALSE(ledger_.TakeOwn(Kind::ButtonPress, 3));
}

TEST_F(SynthesizedInputLedgerTest, NotesAreBoundedAndClearedTheOldestGoingFirst) {
  ledger_.Note(Kind::KeyRelease, 1);
  for (size_t i = 1; i < SynthesizedInputLedger::kMaxNotes; ++i) ledger_.Note(Kind::KeyRelease, 2);
  ledger_.Note(Kind::KeyRelease, 3);
  EXPECT_FALSE(ledger_.TakeOwn(Kind::KeyRelease, 1));
  EXPECT_TRUE(ledger_.TakeOwn(Kind::KeyRelease, 3));
  ledger_.Clear();
  EXPECT_FALSE(ledger_.TakeOwn(Kind::KeyRelease, 2));
}

}  // namespace
}  // namespace qln
