#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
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

}  // namespace
}  // namespace pelloria::parallel
