#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/clock.hpp"

namespace velmora::vault {

// When the vault last saw activity, on a monotonic clock that starts at construction; disarmed when none.
// Lock order: the activity lock before the timeout lock.
class IdleTimer {
 public:
  IdleTimer(const platform::Clock& clock, std::chrono::nanoseconds timeout);

  // Applies at once, measured from the last activity.
  void set_timeout(std::chrono::nanoseconds timeout);
  std::chrono::nanoseconds timeout() const;
  void touch();
  void clear();
  // Armed and at least the timeout (in whole milliseconds) has passed since the last activity.
  bool expired() const;

 private:
  std::uint64_t now() const;  // milliseconds since construction, saturating

  const platform::Clock& clock_;
  const std::uint64_t origin_;
  mutable std::mutex activity_mu_;  // "idle mutex"
  std::optional<std::uint64_t> last_activity_;
  mutable std::mutex timeout_mu_;  // "idle mutex"
  std::chrono::nanoseconds timeout_;
};

}  // namespace velmora::vault
