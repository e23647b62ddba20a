#pragma once
// Spreading independent pieces of one call over a few threads.
#include <cstddef>
#include <functional>

namespace pelloria::parallel {

// The most threads one call runs on, the calling thread among them.
inline constexpr unsigned MOST_THREADS = 8;

// Runs `work(i)` for every i below `count` on up to `threads` threads (0: as many as the machine
// has, and at most one per eight calls; never more than MOST_THREADS), the calling thread among
// them, and returns when all are done. The other threads are kept for the life of the process and
// shared by all callers; calls may come from several threads at once and from within `work`. The
// calls must be independent; each writes only its own result slot, so the caller's answer is built
// in the same order whatever the threads. An exception thrown by a call is rethrown here once all
// calls have stopped (the one of the lowest i); after a failure no further calls are started.
void for_each(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

}  // namespace pelloria::parallel
