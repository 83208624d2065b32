#include "shell/gtk/main_queue.hpp"

#include <glib.h>

namespace velmora::shell::gtk {

void MainQueue::post(std::function<void()> job) {
  std::lock_guard lk(mu_);
  jobs_.push_back(std::move(job));
  if (scheduled_) return;
  scheduled_ = true;
  // Always deferred (never run inside post), at default priority so redraws cannot starve replies.
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
  auto* q = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lk(q->mu_);
    batch.swap(q->jobs_);
    q->scheduled_ = false;
  }
  for (auto& job : batch) job();
  return G_SOURCE_REMOVE;
}

}  // namespace velmora::shell::gtk
