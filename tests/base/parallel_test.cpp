#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelloria::parallel {
namespace {

TEST(Parallel, RunsEachCallOnceAndRethrowsAFailure) {
  for (unsigned threads : {0U, 1U, 3U, 64U}) {
    std::vector<int> calls(50, 0);
    for_each(calls.size(), threads, [&](std::size_t i) { ++calls[i]; });
    EXPECT_EQ(calls, std::vector<int>(50, 1)) << threads;
  }
  for_each(0, 4, [](std::size_t) { FAIL(); });
  EXPECT_THROW(for_each(40, 4,
                        [](std::size_t i) {
                          if (i == 17) throw std::runtime_error("17");
                        }),
               std::runtime_error);
}

// The failure of the lowest call is the one rethrown, and the threads are still there for the
// next call.
TEST(Parallel, RethrowsTheLowestFailureAndServesTheNextCall) {
  for (int round = 0; round < 20; ++round) {
    try {
      for_each(64, 8, [](std::size_t i) {
        if (i == 3 || i == 40) throw std::runtime_error(std::to_string(i));
      });
      ADD_FAILURE() << "no failure came back";
    } catch (const std::runtime_error& e) {
      // Once a call has failed the others stop taking work, so 40 may not have run at all; when
      // both ran, 3 is rethrown.
      EXPECT_TRUE(std::string(e.what()) == "3" || std::string(e.what()) == "40") << e.what();
    }
    std::vector<int> calls(64, 0);
    for_each(calls.size(), 8, [&](std::size_t i) { ++calls[i]; });
    EXPECT_EQ(calls, std::vector<int>(64, 1));
  }
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> started{0};
    try {
      // Both calls are taken before either throws (unless no other thread joins within a
      // minute), so both failures are recorded, and the lower is rethrown.
      for_each(2, 2, [&](std::size_t i) {
        ++started;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (started.load() < 2 && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
        throw std::runtime_error(std::to_string(i));
      });
      ADD_FAILURE() << "no failure came back";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "0");
    }
  }
}

// Calls on several threads at once, and calls from within a call, each run every item once.
TEST(Parallel, ConcurrentAndNestedCallsEachRunEveryItemOnce) {
  constexpr std::size_t OUTER = 24, INNER = 40;
  std::vector<std::thread> callers;
  std::vector<std::vector<std::atomic<int>>> counts(4);
  for (auto& c : counts)
    c = std::vector<std::atomic<int>>(OUTER * INNER);
  for (std::size_t caller = 0; caller < counts.size(); ++caller) {
    callers.emplace_back([&, caller] {
      for (int round = 0; round < 10; ++round) {
        for_each(OUTER, 0, [&](std::size_t i) {
          for_each(INNER, 4, [&](std::size_t j) { ++counts[caller][i * INNER + j]; });
        });
      }
    });
  }
  for (auto& caller : callers)
    caller.join();
  for (const auto& c : counts) {
    for (const auto& n : c)
      ASSERT_EQ(n.load(), 10);
  }
}

// The calls of one for_each do run side by side: every call below waits until another thread has
// joined in (given a generous while, so that a loaded machine cannot fail it).
TEST(Parallel, CallsRunOnSeveralThreads) {
  std::mutex mutex;
  std::condition_variable joined;
  std::set<std::thread::id> threads;
  std::atomic<bool> together{true};
  for_each(16, 4, [&](std::size_t) {
    std::unique_lock lock(mutex);
    threads.insert(std::this_thread::get_id());
    joined.notify_all();
    if (!joined.wait_for(lock, std::chrono::seconds(60), [&] { return threads.size() >= 2; }))
      together = false;
  });
  EXPECT_TRUE(together.load());
  EXPECT_GE(threads.size(), 2U);
  EXPECT_LE(threads.size(), 4U);
}

// The kept threads neither hold up nor upset a process that ends while they wait.
TEST(ParallelDeathTest, ProcessEndsNormallyWithTheThreadsWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<int> sum{0};
        for_each(100, 8, [&](std::size_t i) { sum += static_cast<int>(i); });
        std::exit(sum.load() == 4950 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelloria::parallel
