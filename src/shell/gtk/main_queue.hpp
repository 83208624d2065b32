#pragma once
#include <deque>
#include <functional>
#include <mutex>

namespace velmora::shell::gtk {

// Hands work from any thread to the GTK main thread, run there in the order it was posted.
class MainQueue {
 public:
  void post(std::function<void()> job);

 private:
  static int drain(void* self);

  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
};

}  // namespace velmora::shell::gtk
