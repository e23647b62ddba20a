#include "base/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace pelloria {
namespace {

TEST(PoisonMutex, NormalReleaseDoesNotPoison) {
  PoisonMutex m;
  for (int i = 0; i < 3; ++i) {
    auto guard = m.lock("poisoned");
    ASSERT_TRUE(guard.has_value());
  }
  EXPECT_FALSE(m.poisoned());
}

TEST(PoisonMutex, ExceptionWhileHeldPoisonsForGood) {
  PoisonMutex m;
  EXPECT_THROW(
      {
        auto guard = m.lock("poisoned");
        ASSERT_TRUE(guard.has_value());
        throw std::runtime_error("half-changed");
      },
      std::runtime_error);
  EXPECT_TRUE(m.poisoned());
  for (int i = 0; i < 2; ++i) {
    auto again = m.lock("box mutation lock is poisoned");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "box mutation lock is poisoned");
  }
  // The failed lock left the mutex free: another thread is refused too, not blocked.
  std::thread other([&] { EXPECT_FALSE(m.lock("x").has_value()); });
  other.join();
}

TEST(PoisonMutex, ExceptionAlreadyInFlightBeforeLockingDoesNotPoison) {
  PoisonMutex m;
  struct LocksInDestructor {
    PoisonMutex& m;
    ~LocksInDestructor() { auto guard = m.lock("poisoned"); }
  };
  try {
    LocksInDestructor d{m};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.poisoned());
}

TEST(PoisonMutex, GuardExcludesOtherThreads) {
  PoisonMutex m;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto guard = m.lock("poisoned");
        ASSERT_TRUE(guard.has_value());
        ++counter;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(counter, 4000);
}

}  // namespace
}  // namespace pelloria
