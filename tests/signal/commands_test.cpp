#include "signal/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/maker_service.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/startup.hpp"
#include "signal/manager.hpp"

namespace velmora::signal {
namespace {

class SignalCommands : public ::testing::Test {
 protected:
  std::string call(const std::string& name) {
    std::promise<lib::Reply> p;
    backend.dispatcher->dispatch(lib::Invocation{name, json::Value::object(), false,
                                                 [&](lib::Reply r) { p.set_value(std::move(r)); }});
    const auto r = p.get_future().get();
    return r ? r->dump() : "error " + r.error();
  }

  fakes::MakerService svc;
  fakes::ScopedEnv base{"VELMORA_API_BASE", svc.base_url().c_str()};
  fakes::TempDir dir;
  lib::Backend backend = [this] {
    auto b = lib::assemble(lib::AppOptions{.data_dir = dir.path(),
                                           .credentials = std::make_shared<platform::MemoryCredentialStore>()});
    b.dispatcher->ready();
    return b;
  }();
};

TEST_F(SignalCommands, HealthRecentConnectAndDisconnect) {
  EXPECT_EQ(call("signal_health"),
            R"({"connected":false,"phase":"idle","notLiveSecs":null,"lastSignalSecs":null,"latencyMs":null,"lastError":null})");
  EXPECT_EQ(call("signal_recent"), "[]");
  EXPECT_EQ(call("signal_connect"), "null");
  EXPECT_EQ(call("signal_connect"), "null");  // only sets the switch again
  const auto m = backend.app->state<SignalManager>();
  for (int i = 0; i < 500 && m->status().phase != StreamPhase::Down; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(m->status().last_error, "noAccessToken");
  EXPECT_EQ(call("signal_disconnect"), "null");
  EXPECT_EQ(call("signal_health"),
            R"({"connected":false,"phase":"idle","notLiveSecs":null,"lastSignalSecs":null,"latencyMs":null,"lastError":null})");
}

}  // namespace
}  // namespace velmora::signal
