#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lib/startup.hpp"

namespace velmora::fakes {

// A window that records the requests it gets and reports the sizes it is given.
class RecordingWindow final : public lib::MainWindow {
 public:
  std::optional<lib::WindowSize> size, area;
  std::vector<std::string> calls;

  void hide() override { calls.push_back("hide"); }
  void unminimise() override { calls.push_back("unminimise"); }
  void show() override { calls.push_back("show"); }
  void focus() override { calls.push_back("focus"); }
  void maximise() override { calls.push_back("maximise"); }
  std::optional<lib::WindowSize> outer_size() const override { return size; }
  std::optional<lib::WindowSize> work_area() const override { return area; }
};

}  // namespace velmora::fakes
