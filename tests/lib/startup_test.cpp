#include "lib/startup.hpp"

#include <gtest/gtest.h>

#include "fakes/main_window.hpp"
#include "fakes/temp_dir.hpp"

namespace velmora::lib {
namespace {

TEST(FitMainWindow, MaximisesOnlyWhenLargerThanTheWorkArea) {
  struct Case {
    std::optional<WindowSize> size, area;
    bool maximised;
  };
  const std::vector<Case> cases{
      {WindowSize{1618, 874}, WindowSize{1600, 860}, true},
      {WindowSize{1618, 874}, WindowSize{1920, 1040}, false},
      {WindowSize{1618, 874}, WindowSize{1618, 874}, false},
      {WindowSize{1618, 874}, WindowSize{1700, 800}, true},  // taller only
      {WindowSize{1618, 874}, WindowSize{1500, 1000}, true},  // wider only
      {std::nullopt, WindowSize{800, 600}, false},
      {WindowSize{1618, 874}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    fakes::RecordingWindow w;
    w.size = c.size;
    w.area = c.area;
    fit_main_window(&w);
    EXPECT_EQ(!w.calls.empty(), c.maximised);
  }
  fit_main_window(nullptr);
}

TEST(Setup, FitsTheWindowAfterTakingTheLock) {
  fakes::TempDir dir;
  App app(AppOptions{.data_dir = dir.path()});
  fakes::RecordingWindow w;
  w.size = WindowSize{1618, 874};
  w.area = WindowSize{1280, 1000};
  EXPECT_FALSE(setup(app, &w));
  EXPECT_EQ(w.calls, std::vector<std::string>{"maximise"});
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "velm.lock"));
}

}  // namespace
}  // namespace velmora::lib
