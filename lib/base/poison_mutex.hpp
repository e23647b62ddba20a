#pragma once
// A mutex that stays poisoned for good once an exception escapes while it is held, so that later
// callers learn that shared state may be half-changed instead of working on it.
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace pelloria {

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int exceptions_;
  };

  // Waits for the mutex; fails with `poisoned_message` when it is (or becomes) poisoned.
  Result<Guard> lock(const std::string& poisoned_message) {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return fail(poisoned_message);
    }
    return Guard(this);
  }
  bool poisoned() const { return poisoned_.load(); }
  // For tests that show what callers do after a holder failed.
  void poison_for_testing() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace pelloria
