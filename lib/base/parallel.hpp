#pragma once
// Spreading independent pieces of one call over a few threads.
#include <cstddef>
#include <functional>

namespace pelloria::parallel {

// Runs `work(i)` for every i below `count` on up to `threads` threads (0: as many as the machine
// has, at most eight, and at most one per eight calls), the calling thread among them, and returns
// when all are done. The calls must be independent; each writes only its own result slot, so the
// caller's answer is built in the same order whatever the threads. An exception thrown by a call is
// rethrown here once all threads have stopped (the one of the lowest i).
void for_each(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

}  // namespace pelloria::parallel
