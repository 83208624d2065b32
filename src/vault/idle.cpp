/*
 * Measures idleness as the distance between the last recorded activity and now, both counted from
 * construction, and compares it with a timeout that can change at any time.
 */
#include "vault/idle.hpp"

namespace velmora::vault {

IdleTimer::IdleTimer(const platform::Clock& clock, std::chrono::nanoseconds timeout)
    : clock_(clock), origin_(clock.mono_ms()), timeout_(timeout) {}

std::uint64_t IdleTimer::now() const {
  const std::uint64_t m = clock_.mono_ms();
  return m > origin_ ? m - origin_ : 0;
}

void IdleTimer::set_timeout(std::chrono::nanoseconds timeout) {
  std::lock_guard lk(timeout_mu_);
  timeout_ = timeout;
}

std::chrono::nanoseconds IdleTimer::timeout() const {
  std::lock_guard lk(timeout_mu_);
  return timeout_;
}

// The time is read under the lock, so concurrent calls store their stamps in the order they read
// them.
void IdleTimer::touch() {
  std::lock_guard lk(activity_mu_);
  last_activity_ = now();
}

void IdleTimer::clear() {
  std::lock_guard lk(activity_mu_);
  last_activity_.reset();
}

bool IdleTimer::expired() const {
  std::lock_guard lk(activity_mu_);
  if (!last_activity_) return false;
  const std::uint64_t t = now();
  const std::uint64_t elapsed = t > *last_activity_ ? t - *last_activity_ : 0;
  std::lock_guard tl(timeout_mu_);
  // The cast drops fractions: 1.9 ms counts as 1 ms. A zero or negative timeout makes an armed
  // timer expire at once.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count();
  return elapsed >= static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
}

}  // namespace velmora::vault
