/*
 * Counts running writes under one mutex: enter refuses once closing is set, else increments and
 * returns a guard whose destructor calls leave. close_and_wait sets closing, then waits for the
 * count to reach zero.
 */
#include "writer/in_flight.hpp"

namespace pelloria::writer {

InFlightGuard::~InFlightGuard() {
  // A moved-from guard holds null, so each registration leaves only once.
  if (owner_ != nullptr) owner_->leave();
}

Result<InFlightGuard> InFlight::enter() {
  std::lock_guard lock(mutex_);
  if (state_.closing) return fail(SHUTTING_DOWN);
  ++state_.running;
  return InFlightGuard(this);
}

void InFlight::leave() {
  std::lock_guard lock(mutex_);
  // Only the step down to zero wakes close_and_wait; a call at zero leaves the count unchanged.
  if (state_.running > 0 && --state_.running == 0) ended_.notify_all();
}

bool InFlight::close_and_wait(std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  state_.closing = true;
  while (state_.running != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ended_.wait_until(lock, deadline);
  }
  return true;
}

InFlightState InFlight::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace pelloria::writer
