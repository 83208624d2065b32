#include "app/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "lib/startup.hpp"
#include "platform/paths.hpp"

namespace velmora::app {

void with_main_window(lib::MainWindow* window) {
  if (!window) return;
  window->unminimise();
  window->show();
  window->focus();
}

}  // namespace velmora::app

namespace velmora::app::instance {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<InstanceLock> acquire_lock(const std::filesystem::path& data_dir, std::chrono::milliseconds max_wait) {
  if (platform::create_private_dir(data_dir)) return fail("instanceLockFailed");
  const auto path = data_dir / "velm.lock";
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  // O_CLOEXEC keeps a started child (the installer) from inheriting the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("instanceLockFailed");
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      return fail("instanceLockFailed");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return fail("alreadyRunning");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace velmora::app::instance
