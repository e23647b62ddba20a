#include "base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace pelloria::parallel {

void for_each(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  std::size_t used = std::min<std::size_t>(threads, count);
  if (threads == 0) {
    // A thread costs about as much to start as a few small reads: a small workspace is read on
    // fewer threads, at least eight calls each.
    used = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1U, 8U),
                                 (count + 7) / 8);
  }
  if (used <= 1) {
    for (std::size_t i = 0; i < count; ++i)
      work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(count);
  std::atomic<bool> failed{false};
  const auto run = [&] {
    for (;;) {
      // Once a call has failed the answer is lost anyway: the others stop taking work.
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        work(i);
      } catch (...) {
        failures[i] = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(used - 1);
    for (std::size_t t = 1; t < used; ++t) {
      try {
        helpers.emplace_back(run);
      } catch (const std::system_error&) {
        break;  // the threads already started, and this one, do the work
      }
    }
    run();
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace pelloria::parallel
