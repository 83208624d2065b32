#include "platform/clock.hpp"

#include <chrono>

#include "util/clock.hpp"

namespace velmora::platform {

std::uint64_t SystemClock::wall_ms() const { return velmora::now_ms(); }

std::uint64_t SystemClock::mono_ms() const {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const SystemClock& SystemClock::instance() {
  static const SystemClock c;
  return c;
}

}  // namespace velmora::platform
