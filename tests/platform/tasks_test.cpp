#include "platform/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace velmora::platform {
namespace {
using namespace std::chrono;

TEST(Runtime, BlockedTasksDoNotStarveOthers) {
  Runtime rt;
  std::latch release(1);
  std::atomic<int> blocked{0};
  for (int i = 0; i < 20; ++i) rt.spawn([&] {
      ++blocked;
      release.wait();
    });
  auto fut = rt.run_blocking([] { return 42; });
  EXPECT_EQ(fut.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_EQ(fut.get(), 42);
  release.count_down();
}

TEST(Runtime, LoopsStopPromptlyOnShutdown) {
  Runtime rt;
  std::atomic<int> passes{0};
  std::atomic<bool> ended{false};
  rt.spawn_loop("test-loop", [&](std::stop_token st) {
    do ++passes;
    while (Runtime::sleep_for(st, hours(1)));
    ended = true;
  });
  while (passes == 0) std::this_thread::yield();
  const auto t0 = steady_clock::now();
  rt.shutdown();
  EXPECT_TRUE(ended);
  EXPECT_EQ(passes, 1);
  EXPECT_LT(steady_clock::now() - t0, seconds(2));
}

TEST(Runtime, ThreadWithLargeStack) {
  bool ran = false;
  EXPECT_TRUE(Runtime::run_on_thread_with_stack(8u << 20, [&] {
    volatile char big[6u << 20];  // more than a default thread stack holds
    big[0] = 1;
    ran = big[0] == 1;
  }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velmora::platform
