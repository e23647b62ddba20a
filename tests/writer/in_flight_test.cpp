/*
 * Tests a gate that counts running writes. enter returns a guard while the gate is open, or an
 * error message once closing has begun, and each guard counts as running until it is destroyed.
 * close_and_wait marks the gate closing and then waits up to its timeout for the count to reach
 * zero. On timeout it returns false and leaves the running writes alone.
 */
#include "writer/in_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace pelloria::writer {
namespace {

using namespace std::chrono_literals;

TEST(InFlight, CloseWithNothingRunningReturnsAtOnce) {
  InFlight in_flight;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(in_flight.close_and_wait(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(in_flight.state().closing);
}

TEST(InFlight, RefusesNewWritesOnceClosing) {
  InFlight in_flight;
  {
    // The guard converts to true when entry succeeded, and leaving this scope ends the write.
    auto guard = in_flight.enter();
    ASSERT_TRUE(guard);
    EXPECT_EQ(in_flight.state().running, 1u);
  }
  EXPECT_EQ(in_flight.state().running, 0u);
  EXPECT_TRUE(in_flight.close_and_wait(0s));
  const auto refused = in_flight.enter();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the pelloria server is shutting down; nothing was written");
  EXPECT_EQ(in_flight.state().running, 0u);
}

TEST(InFlight, TimesOutWhileAWriteRunsAndDoesNotInterruptIt) {
  InFlight in_flight;
  // enter's result is dereferenced, so entry must succeed here; the guard sits in an optional so
  // that reset can end the write at a chosen point.
  std::optional<InFlightGuard> guard(*in_flight.enter());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(in_flight.close_and_wait(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(in_flight.state().running, 1u);
  guard.reset();
  // A second close_and_wait on a gate that is already closing is allowed, and it returns true at
  // once when nothing runs.
  EXPECT_TRUE(in_flight.close_and_wait(0s));
}

TEST(InFlight, WakesTheWaiterWhenTheLastWriteEnds) {
  InFlight in_flight;
  auto first = std::make_optional<InFlightGuard>(*in_flight.enter());
  auto second = std::make_optional<InFlightGuard>(*in_flight.enter());
  std::atomic<bool> last_ending{false};
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    first.reset();
    std::this_thread::sleep_for(50ms);
    // This is set before the last guard ends, so a true result with last_ending set shows the
    // waiter did not return when only the first write ended.
    last_ending = true;
    second.reset();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(in_flight.close_and_wait(30s));
  EXPECT_TRUE(last_ending);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  writer.join();
}

}  // namespace
}  // namespace pelloria::writer
