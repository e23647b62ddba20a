// The threads behind parallel::for_each: started on first use and kept for the life of the
// process, so that a call pays for waking them, not for starting them. A thread started for each
// call cost more than the work of a small call, and each new thread's heap was handed back to the
// system when it ended and faulted in again by the next.
#include "base/parallel.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pelloria::parallel {

namespace {

// One for_each call. It lives on the caller's stack; helpers attach to it under the pool's lock
// and the caller returns only once every helper has detached.
struct Job {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  std::size_t helpers_wanted = 0;  // guarded by the pool's mutex, as are the two below
  std::size_t helpers_attached = 0;
  bool listed = true;  // still offered to idle helpers
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> failures;

  // Takes and runs calls until none are left or one has failed.
  void run() {
    for (;;) {
      // Once a call has failed the answer is lost anyway: the others stop taking work.
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        (*work)(i);
      } catch (...) {
        failures[i] = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }
};

class Pool {
 public:
  // Helpers besides the calling thread: one fewer than the threads a call may use.
  static constexpr unsigned MOST_HELPERS = MOST_THREADS - 1;

  // Offers `job` to up to job.helpers_wanted helpers, runs it on the calling thread too, and
  // returns when all of its calls have ended.
  void run(Job& job) {
    {
      std::lock_guard lock(mutex_);
      start_helpers(job.helpers_wanted);
      jobs_.push_back(&job);
    }
    wake_.notify_all();
    job.run();
    std::unique_lock lock(mutex_);
    withdraw(job);
    detached_.wait(lock, [&] { return job.helpers_attached == 0; });
  }

 private:
  // REQUIRES: mutex_ held. Starts helpers up to `wanted` (at most MOST_HELPERS); a helper that
  // cannot be started leaves its share to the threads there are.
  void start_helpers(std::size_t wanted) {
    wanted = std::min<std::size_t>(wanted, MOST_HELPERS);
    if (helpers_ >= wanted || cannot_start_) return;
    // Helpers take no signals (they inherit the mask of the thread that starts them): the
    // process's signals go to the threads that wait for them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    while (helpers_ < wanted) {
      try {
        std::thread([this] { serve(); }).detach();
        ++helpers_;
      } catch (const std::system_error&) {
        cannot_start_ = true;
        break;
      }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  // REQUIRES: mutex_ held. No helper attaches to `job` any more.
  void withdraw(Job& job) {
    if (!job.listed) return;
    job.listed = false;
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  }

  // REQUIRES: mutex_ held. A job that wants another helper, or null.
  Job* job_wanting_help() {
    for (Job* job : jobs_) {
      if (job->helpers_attached < job->helpers_wanted) return job;
    }
    return nullptr;
  }

  [[noreturn]] void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      Job* job = nullptr;
      wake_.wait(lock, [&] { return (job = job_wanting_help()) != nullptr; });
      ++job->helpers_attached;
      lock.unlock();
      job->run();
      lock.lock();
      // Every call of the job has been taken: nobody else need attach to it.
      withdraw(*job);
      if (--job->helpers_attached == 0) detached_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;      // a job was offered
  std::condition_variable detached_;  // a helper left a job
  std::vector<Job*> jobs_;            // offered jobs, oldest first
  std::size_t helpers_ = 0;
  bool cannot_start_ = false;
};

// Never destroyed: helpers may still be waiting on it while the process exits.
Pool& pool() {
  static Pool* const instance = new Pool();
  return *instance;
}

}  // namespace

void for_each(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  std::size_t used = std::min<std::size_t>(threads, count);
  if (threads == 0) {
    // Asked once: the count is read from the system's files on every call.
    static const unsigned machine =
        std::clamp(std::thread::hardware_concurrency(), 1U, MOST_THREADS);
    // Waking a thread costs about as much as a few small reads: a small workspace is read on
    // fewer threads, at least eight calls each.
    used = std::min<std::size_t>(machine, (count + 7) / 8);
  }
  if (used <= 1) {
    for (std::size_t i = 0; i < count; ++i)
      work(i);
    return;
  }
  Job job;
  job.count = count;
  job.work = &work;
  job.helpers_wanted = used - 1;
  job.failures.resize(count);
  pool().run(job);
  for (const std::exception_ptr& failure : job.failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace pelloria::parallel
