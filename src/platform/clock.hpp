#pragma once
#include <atomic>
#include <cstdint>

namespace velmora::platform {

// Time as the back end reads it; tests hand in a ManualClock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t wall_ms() const = 0;  // milliseconds since the epoch, 0 before it
  virtual std::uint64_t mono_ms() const = 0;  // monotonic, arbitrary origin
};

class SystemClock final : public Clock {
 public:
  std::uint64_t wall_ms() const override;
  std::uint64_t mono_ms() const override;
  static const SystemClock& instance();
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t wall = 0, std::uint64_t mono = 0) : wall_(wall), mono_(mono) {}
  std::uint64_t wall_ms() const override { return wall_.load(); }
  std::uint64_t mono_ms() const override { return mono_.load(); }
  void set_wall(std::uint64_t ms) { wall_ = ms; }
  void advance(std::uint64_t ms) {
    wall_ += ms;
    mono_ += ms;
  }

 private:
  std::atomic<std::uint64_t> wall_, mono_;
};

}  // namespace velmora::platform
