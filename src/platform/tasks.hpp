#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace velmora::platform {

// The asynchronous runtime: an elastic worker pool for tasks and blocking work, and named background loops.
// Task commands, network calls and background loops all block on I/O, so the pool grows on demand instead of
// letting one slow call starve the others.
class Runtime {
 public:
  explicit Runtime(std::size_t max_workers = 128);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A detached task on the pool.
  void spawn(std::function<void()> task);

  // Work whose result the caller wants; runs on the pool.
  template <class F>
  auto run_blocking(F&& f) -> std::future<std::invoke_result_t<F>> {
    auto job = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::forward<F>(f));
    auto fut = job->get_future();
    spawn([job] { (*job)(); });
    return fut;
  }

  // A long-lived loop on a thread of its own, named for debuggers; it runs until it returns or the runtime stops.
  void spawn_loop(std::string name, std::function<void(std::stop_token)> loop);

  // Starts a thread with the given stack size and waits for it; false when it cannot be started.
  static bool run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn);

  // Sleeps until the time passes (true) or a stop is requested (false).
  static bool sleep_for(std::stop_token st, std::chrono::milliseconds d);

  // Stops the loops and waits for every thread; pending tasks still run.
  void shutdown();

  std::stop_token stop_token() const { return stop_.get_token(); }

 private:
  void worker();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> workers_;
  std::vector<std::jthread> loops_;
  std::size_t idle_ = 0;
  std::size_t max_workers_;
  bool stopping_ = false;
  std::stop_source stop_;
};

void set_thread_name(const std::string& name);

}  // namespace velmora::platform
