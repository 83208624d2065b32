#pragma once
#include <chrono>
#include <filesystem>
#include <utility>

#include "util/result.hpp"

namespace velmora::lib {
class MainWindow;
}

namespace velmora::app {

// A second launch brings the window "main" back (un-minimised, shown, focused); its arguments have no effect.
void with_main_window(lib::MainWindow* window);

}  // namespace velmora::app

namespace velmora::app::instance {

// The open handle of "velm.lock"; the lock lives as long as the handle.
class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  int fd_;
};

// "alreadyRunning" when another process holds the lock for the whole wait; "instanceLockFailed" otherwise.
Result<InstanceLock> acquire_lock(const std::filesystem::path& data_dir, std::chrono::milliseconds max_wait);

}  // namespace velmora::app::instance
