#include "tvlink/notify.hpp"

#include "lib/app.hpp"

namespace velmora::tvlink {

void Notifier::set_sender(Sender sender) {
  std::lock_guard lk(mu_);
  sender_ = std::move(sender);
}

void Notifier::post(lib::App& app, Notice notice) {
  {
    std::lock_guard lk(mu_);
    if (!sender_) return;
    queue_.push_back(std::move(notice));
    ++posted_;
    if (draining_) return;
    draining_ = true;
  }
  app.runtime().spawn([this, &app] { drain(app); });
}

std::size_t Notifier::posted() const {
  std::lock_guard lk(mu_);
  return posted_;
}

void Notifier::drain(lib::App& app) {
  for (;;) {
    Notice next;
    Sender sender;
    {
      std::lock_guard lk(mu_);
      if (queue_.empty() || !sender_) {
        queue_.clear();
        draining_ = false;
        return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
      sender = sender_;
    }
    sender(app, next);
  }
}

void notify(lib::App& app, Notice notice) {
  if (const auto n = app.state<Notifier>()) n->post(app, std::move(notice));
}

}  // namespace velmora::tvlink
