#include "shell/executor.hpp"

#include "platform/tasks.hpp"

namespace velmora::shell {

SerialExecutor::SerialExecutor(std::string name)
    : thread_([this, name = std::move(name)] {
        platform::set_thread_name(name);
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
          }
          job();
        }
      }) {}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void SerialExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

}  // namespace velmora::shell
