#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <latch>

#include "fakes/temp_dir.hpp"

namespace velmora::lib {
namespace {

struct Probe {
  int value = 7;
};

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : app(AppOptions{.data_dir = dir.path()}), table(app) {
    table.add(command("trades_list", Run::at_once,
                      [](std::optional<std::uint32_t> limit) { return limit; },
                      arg<std::optional<std::uint32_t>>("limit")));
    table.add(command("risk_set_balance", Run::at_once, [](double b) { return b; },
                      arg<double>("balance")));
    table.add(command("vault_set_idle_minutes", Run::at_once, [](std::uint64_t m) -> Status {
                        if (m != 5) return fail("vaultIdleInvalid");
                        return {};
                      },
                      arg<std::uint64_t>("minutes")));
    table.add(command("bot_set_live", Run::at_once, [](std::string, std::string) { return true; },
                      arg<std::string>("kind"), arg<std::string>("confirmation")));
    table.add(command("probe_state", Run::at_once, [](std::shared_ptr<Probe> p) { return p->value; },
                      managed<Probe>("bots")));
    table.add(command("set_flag", Run::at_once, [](std::optional<bool> f) { return f.value_or(false); },
                      arg<std::optional<bool>>("flag")));
    table.add(command("bot_status", Run::at_once, [] { return std::string("ok"); }));
  }

  Reply call(const std::string& name, json::Value payload, bool bytes = false) {
    std::promise<Reply> p;
    table.dispatch(Invocation{name, std::move(payload), bytes, [&](Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }

  fakes::TempDir dir;
  App app;
  Dispatcher table;
};

TEST_F(DispatchTest, UnknownNamesAreNotHandled) {
  table.ready();
  for (std::string name : {"Trades_list", "trades_list ", "trades", ""}) {
    auto r = call(name, json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
}

TEST_F(DispatchTest, ArgumentTable) {
  table.ready();
  struct Case {
    const char* cmd;
    const char* payload;
    const char* want_ok;   // reply JSON, or null when it must fail
    const char* want_err;  // exact error text when it fails
  };
  const Case cases[] = {
      {"trades_list", "{}", "null", nullptr},
      {"trades_list", R"({"limit":null})", "null", nullptr},
      {"trades_list", R"({"limit":4294967295})", "4294967295", nullptr},
      {"trades_list", R"({"limit":4294967296})", nullptr,
       "invalid args `limit` for command `trades_list`: invalid value: integer `4294967296`, expected u32"},
      {"trades_list", R"({"limit":-1})", nullptr,
       "invalid args `limit` for command `trades_list`: invalid value: integer `-1`, expected u32"},
      {"trades_list", R"({"limit":2.5})", nullptr,
       "invalid args `limit` for command `trades_list`: invalid type: floating point `2.5`, expected u32"},
      {"risk_set_balance", R"({"balance":100})", "100.0", nullptr},
      {"risk_set_balance", R"({"balance":null})", nullptr,
       "invalid args `balance` for command `risk_set_balance`: invalid type: null, expected f64"},
      {"vault_set_idle_minutes", R"({"minutes":-5})", nullptr,
       "invalid args `minutes` for command `vault_set_idle_minutes`: invalid value: integer `-5`, expected u64"},
      {"vault_set_idle_minutes", R"({"minutes":7})", nullptr, "vaultIdleInvalid"},
      {"bot_set_live", "{}", nullptr,
       "invalid args `kind` for command `bot_set_live`: command bot_set_live missing required key kind"},
      {"bot_set_live", R"({"kind":5,"confirmation":"LIVE"})", nullptr,
       "invalid args `kind` for command `bot_set_live`: invalid type: integer `5`, expected a string"},
      {"set_flag", R"({"flag":"true"})", nullptr,
       "invalid args `flag` for command `set_flag`: invalid type: string \"true\", expected a boolean"},
      {"set_flag", R"({"flag":true})", "true", nullptr},
      {"bot_status", R"({"extra":1,"bots":2})", "\"ok\"", nullptr},
      {"probe_state", "{}", nullptr,
       "state not managed for field `bots` on command `probe_state`. You must register the state before this "
       "command is used."},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, json::Value::parse(c.payload));
    if (c.want_ok) {
      ASSERT_TRUE(r) << c.cmd << " " << c.payload << ": " << r.error();
      EXPECT_EQ(r->dump(), c.want_ok) << c.cmd << " " << c.payload;
    } else {
      ASSERT_FALSE(r) << c.cmd << " " << c.payload;
      EXPECT_EQ(r.error(), c.want_err);
    }
  }
}

TEST_F(DispatchTest, ManagedStateAndBytesPayload) {
  table.ready();
  app.manage(std::make_shared<Probe>());
  EXPECT_EQ(call("probe_state", json::Value::object())->dump(), "7");
  auto r = call("set_flag", json::Value::object(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `flag` for command `set_flag`: command set_flag expected a value for key flag but the IPC "
            "call used a bytes payload");
}

TEST_F(DispatchTest, UnserialisableResultBecomesWriterMessage) {
  table.add(command("bad_text", Run::at_once, [] { return std::string("\xff"); }));
  table.ready();
  auto enc = encode_reply(call("bad_text", json::Value::object()));
  EXPECT_FALSE(enc.ok);
  EXPECT_NE(enc.json.find("invalid UTF-8"), std::string::npos) << enc.json;
}

TEST_F(DispatchTest, NothingRunsBeforeReady) {
  std::promise<Reply> p;
  table.dispatch(Invocation{"bot_status", json::Value::object(), false, [&](Reply r) { p.set_value(std::move(r)); }});
  auto fut = p.get_future();
  EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  table.ready();
  EXPECT_EQ(fut.get()->dump(), "\"ok\"");
}

TEST_F(DispatchTest, TasksAnswerInAnyOrderAndAtOnceCommandsAreNotBlocked) {
  std::mutex m;
  std::condition_variable cv;
  bool release_first = false;
  table.add(command("slow_task", Run::task, [&] {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return release_first; });
    return std::string("slow");
  }));
  table.add(command("fast_task", Run::task, [] { return std::string("fast"); }));
  table.ready();

  std::vector<std::string> order;
  std::latch done(3);
  auto record = [&](Reply r) {
    {
      std::lock_guard lk(m);
      order.push_back(r->get<std::string>());
    }
    done.count_down();
  };
  table.dispatch(Invocation{"slow_task", json::Value::object(), false, record});
  table.dispatch(Invocation{"fast_task", json::Value::object(), false, record});
  table.dispatch(Invocation{"bot_status", json::Value::object(), false, record});
  for (;;) {
    std::lock_guard lk(m);
    if (order.size() == 2) break;
  }
  {
    std::lock_guard lk(m);
    release_first = true;
  }
  cv.notify_all();
  done.wait();
  EXPECT_EQ(order.back(), "slow");
}

}  // namespace
}  // namespace velmora::lib
