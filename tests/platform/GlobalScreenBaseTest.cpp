// The hook's listener book-keeping, on a fake platform hook: the hook runs exactly while
// somebody listens, one owner's unregistration never silences another's listener, and a faulty
// listener costs only its own report.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/FakeGlobalScreen.h"

namespace qln {
namespace {

using test::FakeGlobalScreen;

class Recorder final : public INativeInputListener {
 public:
  void nativeMousePressed(int x, int y, int button) override {
    seen.push_back("press " + std::to_string(x) + "," + std::to_string(y) + " " +
                   std::to_string(button));
    if (throwOnPress) throw std::runtime_error("listener fault");
  }
  void nativeMouseWheelMoved(int x, int y, int rotation) override {
    seen.push_back("wheel " + std::to_string(x) + "," + std::to_string(y) + " " +
                   std::to_string(rotation));
  }
  void nativeKeyReleased(NativeKey key) override {
    seen.push_back(key == NativeKey::Escape ? "escape" : "key");
  }
  std::vector<std::string> seen;
  bool throwOnPress = false;
};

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
  EXPECT_TRUE(a->seen.empty());
  EXPECT_EQ(b->seen, (std::vector<std::string>{"press 10,20 2", "wheel -5,7 1", "escape"}));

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
  EXPECT_EQ(faulty->seen, (std::vector<std::string>{"press 1,2 1", "key"}));
  EXPECT_EQ(sound->seen, (std::vector<std::string>{"press 1,2 1", "key"}));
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
  EXPECT_EQ(kept->seen.size(), 1u);
  hook.unregisterNativeHook(*kept);
  EXPECT_FALSE(hook.IsHookRunning());
}

}  // namespace
}  // namespace qln
