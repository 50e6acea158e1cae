// The thread wrapper: it stays where it was started, refuses to be started
// twice while running, starts again after Join, and stops the program when a
// thread destroys or joins its own wrapper.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <type_traits>

#include "platform/Faults.h"
#include "platform/thread/Thread.h"
#include "platform/thread/ThreadFaults.h"

namespace {

using platform::Thread;

// The running function writes into the object it was started from.
static_assert(!std::is_move_constructible_v<Thread> && !std::is_move_assignable_v<Thread>);

constexpr auto kDeathWait = std::chrono::seconds(20);

TEST(Thread, RunsAgainAfterJoinAndRefusesASecondStartWhileRunning) {
  Thread thread;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(thread.Create([released] {
    released.wait();
    return 7;
  }));
  // Starting over a running thread used to end the whole program.
  EXPECT_FALSE(thread.Create([] { return 8; }));
  release.set_value();
  EXPECT_EQ(thread.Join(), 7);
  EXPECT_FALSE(thread.Joinable());

  ASSERT_TRUE(thread.Create([] { return 9; }));
  EXPECT_EQ(thread.Join(), 9);
  EXPECT_EQ(thread.Join(), 9);  // a second Join keeps the code
}

TEST(Thread, FailedCreationLeavesNothingToJoin) {
  platform::threadFaults().threadCreate = true;
  Thread thread;
  EXPECT_FALSE(thread.Create([] { return 1; }));
  platform::ResetFaults();
  EXPECT_FALSE(thread.Joinable());
  EXPECT_EQ(thread.Join(), 0);
  ASSERT_TRUE(thread.Create([] { return 2; }));
  EXPECT_EQ(thread.Join(), 2);
}

// The wrapper is owned by something the thread itself lets go of, as a
// connection's thread might release its own connection.
void ReleaseOwnWrapper(bool joinInstead) {
  auto owner = std::make_unique<Thread>();
  Thread& wrapper = *owner;
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::promise<void> never;
  if (!wrapper.Create([&, started, joinInstead] {
        started.wait();  // the wrapper is complete once Create has returned
        if (joinInstead) {
          wrapper.Join();
        } else {
          owner.reset();
        }
        return 0;
      })) {
    return;
  }
  go.set_value();
  // The thread stops the program; if it does not, this returns and the death
  // test fails.
  never.get_future().wait_for(kDeathWait);
  std::_Exit(0);
}

TEST(ThreadDeathTest, ThreadThatDestroysItsOwnWrapperStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ReleaseOwnWrapper(false), "Thread: destroyed on its own thread");
}

TEST(ThreadDeathTest, ThreadThatJoinsItselfStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ReleaseOwnWrapper(true), "Thread: joined on its own thread");
}

}  // namespace
