// The hook's listener book-keeping, on a fake platform hook: the hook runs exactly while
// somebody listens, one owner's unregistration never silences another's listener, and a faulty
// listener costs only its own report.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/fakes/FakeGlobalScreen.h"
#include "support/fakes/HookRecorder.h"

namespace qln {
namespace {

using test::FakeGlobalScreen;

using Recorder = test::HookRecorder;

TEST(GlobalScreenBaseTest, TheHookRunsWhileAnybodyListens) {
  FakeGlobalScreen hook;
  auto a = std::make_shared<Recorder>();
  auto b = std::make_shared<Recorder>();
  hook.registerNativeHook(a);
  hook.registerNativeHook(a);  // once is enough
  hook.registerNativeHook(b);
  EXPECT_EQ(hook.Starts(), 1);
  EXPECT_TRUE(hook.isNativeHookRegistered(*a));

  // An old sharing unregisters while the new one listens: the new one keeps its hook.
  hook.unregisterNativeHook(*a);
  EXPECT_FALSE(hook.isNativeHookRegistered(*a));
  EXPECT_EQ(hook.Stops(), 0);
  hook.Press(10, 20, NativeButton::kRight);
  hook.Wheel(-5, 7, 1);
  hook.Release(NativeKey::Escape);
  EXPECT_TRUE(a->Take().empty());
  EXPECT_EQ(b->Take(), (std::vector<std::string>{"press 10,20 2", "wheel -5,7 1", "escape"}));

  hook.unregisterNativeHook(*b);
  EXPECT_EQ(hook.Stops(), 1);
  EXPECT_FALSE(hook.IsHookRunning());
  hook.unregisterNativeHook(*b);  // not registered: nothing to do
  EXPECT_EQ(hook.Stops(), 1);
}

TEST(GlobalScreenBaseTest, AFailedStartRegistersNothingAndALaterOneRetries) {
  FakeGlobalScreen hook;
  auto a = std::make_shared<Recorder>();
  hook.FailStart(true);
  EXPECT_THROW(hook.registerNativeHook(a), NativeHookException);
  EXPECT_FALSE(hook.isNativeHookRegistered(*a));
  EXPECT_FALSE(hook.IsHookRunning());
  hook.FailStart(false);
  hook.registerNativeHook(a);
  EXPECT_TRUE(hook.isNativeHookRegistered(*a));
  EXPECT_EQ(hook.Starts(), 1);
}

TEST(GlobalScreenBaseTest, AHookThatEndedByItselfStartsAgainWithTheNextListener) {
  FakeGlobalScreen hook;
  auto a = std::make_shared<Recorder>();
  auto b = std::make_shared<Recorder>();
  hook.registerNativeHook(a);
  hook.Die();
  hook.registerNativeHook(b);
  EXPECT_EQ(hook.Stops(), 1);
  EXPECT_EQ(hook.Starts(), 2);
}

TEST(GlobalScreenBaseTest, AFaultyListenerCostsOnlyItsOwnReport) {
  FakeGlobalScreen hook;
  auto faulty = std::make_shared<Recorder>();
  faulty->throwOnPress = true;
  auto sound = std::make_shared<Recorder>();
  hook.registerNativeHook(faulty);
  hook.registerNativeHook(sound);
  hook.Press(1, 2, NativeButton::kLeft);
  hook.Release(NativeKey::Other);
  EXPECT_EQ(faulty->Take(), (std::vector<std::string>{"press 1,2 1", "key"}));
  EXPECT_EQ(sound->Take(), (std::vector<std::string>{"press 1,2 1", "key"}));
}

TEST(GlobalScreenBaseTest, AListenerGoneWithoutUnregisteringHearsNothing) {
  FakeGlobalScreen hook;
  auto kept = std::make_shared<Recorder>();
  hook.registerNativeHook(kept);
  {
    auto gone = std::make_shared<Recorder>();
    hook.registerNativeHook(gone);
  }
  hook.Press(3, 4, NativeButton::kMiddle);  // must not reach a destroyed listener
  EXPECT_EQ(kept->Take().size(), 1u);
  hook.unregisterNativeHook(*kept);
  EXPECT_FALSE(hook.IsHookRunning());
}

}  // namespace
}  // namespace qln
