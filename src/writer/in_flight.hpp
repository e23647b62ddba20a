#pragma once
// Counts the writes that are running so that the process can stop without cutting one in half.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/result.hpp"

namespace pelloria::writer {

struct InFlightState {
  unsigned long long running = 0;
  bool closing = false;  // set once shutdown begins; never cleared
};

class InFlight;

// Proof that one write is registered; ending it ends the registration. The InFlight it came from
// must outlive it.
class InFlightGuard {
 public:
  InFlightGuard(InFlightGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  InFlightGuard& operator=(InFlightGuard&&) = delete;
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;
  ~InFlightGuard();

 private:
  friend class InFlight;
  explicit InFlightGuard(InFlight* owner) : owner_(owner) {}
  InFlight* owner_;
};

inline constexpr const char* SHUTTING_DOWN =
    "the pelloria server is shutting down; nothing was written";

class InFlight {
 public:
  // Registers one write; refused once closing has begun.
  Result<InFlightGuard> enter();
  // Refuses every later enter, then waits until no write is running or the timeout has passed.
  // True when none is running any more.
  bool close_and_wait(std::chrono::steady_clock::duration timeout);
  InFlightState state() const;

 private:
  friend class InFlightGuard;
  void leave();

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  InFlightState state_;
};

}  // namespace pelloria::writer
