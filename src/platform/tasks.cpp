#include "platform/tasks.hpp"

#include <pthread.h>

namespace velmora::platform {

Runtime::Runtime(std::size_t max_workers) : max_workers_(max_workers) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(task));
  // Grow while queued work outnumbers idle workers: tasks block on I/O.
  if (queue_.size() > idle_ && workers_.size() < max_workers_ && !stopping_) {
    workers_.emplace_back([this] { worker(); });
  } else {
    cv_.notify_one();
  }
}

void Runtime::worker() {
  set_thread_name("velmora-task");
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping and drained
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    task();
    lk.lock();
  }
}

void Runtime::spawn_loop(std::string name, std::function<void(std::stop_token)> loop) {
  std::lock_guard lk(mu_);
  if (stopping_) return;
  auto token = stop_.get_token();
  loops_.emplace_back([name = std::move(name), loop = std::move(loop), token] {
    set_thread_name(name);
    loop(token);
  });
}

bool Runtime::run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t th;
  auto* heap_fn = new std::function<void()>(std::move(fn));
  const int rc = pthread_create(
      &th, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return nullptr;
      },
      heap_fn);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap_fn;
    return false;
  }
  pthread_join(th, nullptr);
  return true;
}

bool Runtime::sleep_for(std::stop_token st, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  return !cv.wait_for(lk, st, d, [] { return false; }) && !st.stop_requested();
}

void Runtime::shutdown() {
  std::vector<std::jthread> workers, loops;
  {
    std::lock_guard lk(mu_);
    if (stopping_ && workers_.empty() && loops_.empty()) return;
    stopping_ = true;
    stop_.request_stop();
    workers.swap(workers_);
    loops.swap(loops_);
  }
  cv_.notify_all();
  for (auto& t : loops) t.join();
  for (auto& t : workers) t.join();
}

void set_thread_name(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace velmora::platform
