#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace velmora::fakes {

// Records what the back end asks to open; fails with a set text when told to.
class RecordingUrlOpener final : public platform::UrlOpener {
 public:
  Status open(const std::string& target) override {
    std::lock_guard lk(mu_);
    opened_.push_back(target);
    if (!error_.empty()) return fail(error_);
    return {};
  }
  void fail_with(std::string error) {
    std::lock_guard lk(mu_);
    error_ = std::move(error);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lk(mu_);
    return opened_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::string error_;
};

}  // namespace velmora::fakes
