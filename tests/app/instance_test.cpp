#include "app/instance.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "fakes/main_window.hpp"
#include "fakes/temp_dir.hpp"

namespace velmora::app::instance {
namespace {
using namespace std::chrono;

TEST(InstanceLock, FreshAndStaleLockFilesAreTakenAtOnce) {
  fakes::TempDir dir;
  const auto folder = dir.path() / "a" / "b";
  {
    auto lock = acquire_lock(folder, seconds(3));
    ASSERT_TRUE(lock) << lock.error();
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "velm.lock"));  // left in place, reopened next time
  const auto t0 = steady_clock::now();
  EXPECT_TRUE(acquire_lock(folder, seconds(3)));
  EXPECT_LT(steady_clock::now() - t0, milliseconds(100));
}

TEST(InstanceLock, UncreatableFolderFailsWithoutWaiting) {
  fakes::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  auto lock = acquire_lock(dir.path() / "file" / "sub", seconds(3));
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "instanceLockFailed");
}

// A child process holds the lock for hold_ms, then exits.
pid_t hold_in_child(const std::filesystem::path& folder, int hold_ms, int ready_fd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = acquire_lock(folder, milliseconds(0));
    char c = lock ? 'y' : 'n';
    (void)!::write(ready_fd, &c, 1);
    ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
    ::_exit(0);
  }
  return pid;
}

TEST(InstanceLock, SecondProcessWaitsThenReportsAlreadyRunning) {
  fakes::TempDir dir;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const pid_t child = hold_in_child(dir.path(), 5000, p[1]);
  char c = 0;
  ASSERT_EQ(::read(p[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const auto t0 = steady_clock::now();
  auto lock = acquire_lock(dir.path(), milliseconds(500));
  const auto waited = steady_clock::now() - t0;
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "alreadyRunning");
  EXPECT_GE(waited, milliseconds(500));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  close(p[0]);
  close(p[1]);
}

TEST(InstanceLock, LockIsTakenWhenTheHolderExitsDuringTheWait) {
  fakes::TempDir dir;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const pid_t child = hold_in_child(dir.path(), 400, p[1]);
  char c = 0;
  ASSERT_EQ(::read(p[0], &c, 1), 1);
  auto lock = acquire_lock(dir.path(), seconds(3));
  EXPECT_TRUE(lock);
  ::waitpid(child, nullptr, 0);
  close(p[0]);
  close(p[1]);
}

}  // namespace
}  // namespace velmora::app::instance

namespace velmora::app {
namespace {

TEST(WithMainWindow, BringsTheWindowBackInOrder) {
  fakes::RecordingWindow w;
  with_main_window(&w);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"unminimise", "show", "focus"}));
  with_main_window(nullptr);  // no window: nothing to do
}

}  // namespace
}  // namespace velmora::app
