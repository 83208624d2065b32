#pragma once
// The link's notices on their way to the user's Telegram: an ordered queue with one sender task, so the
// alert handler never waits for delivery. Until Telegram registers its sender the texts are dropped.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace velmora::lib {
class App;
}

namespace velmora::tvlink {

struct Notice {
  std::string text;
  std::string category;  // "botError"
  bool live = false;
};

class Notifier {
 public:
  using Sender = std::function<void(lib::App&, const Notice&)>;

  void set_sender(Sender sender);
  // Queued in order; one task on the runtime drains the queue.
  void post(lib::App& app, Notice notice);
  // How many notices were queued so far: a test that expects none need not wait for the sender.
  std::size_t posted() const;

 private:
  void drain(lib::App& app);

  mutable std::mutex mu_;
  Sender sender_;
  std::deque<Notice> queue_;
  bool draining_ = false;
  std::size_t posted_ = 0;
};

// The registered notifier (registered at start when missing).
void notify(lib::App& app, Notice notice);

}  // namespace velmora::tvlink
