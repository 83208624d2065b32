#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "fakes/temp_dir.hpp"

namespace velmora::shell {
namespace {

TEST(BridgeCodec, DecodesRequests) {
  auto r = decode_request(R"({"cmd":"bot_start","args":{"kind":"futures"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cmd, "bot_start");
  EXPECT_EQ(r->args, json::Value({{"kind", "futures"}}));
  // Without arguments (or null) the payload is an empty object, as the dispatcher expects.
  for (auto text : {R"({"cmd":"app_version"})", R"({"cmd":"app_version","args":null})"}) {
    auto v = decode_request(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->args, json::Value::object());
  }
  for (auto bad : {"", "[]", "{", R"({"args":{}})", R"({"cmd":3})", R"({"cmd":""})", "\"app_version\""})
    EXPECT_EQ(decode_request(bad).error(), "invalid bridge message") << bad;
}

TEST(BridgeCodec, EncodesRepliesAndEvents) {
  EXPECT_EQ(encode_envelope(json::Value("0.3.23")), R"({"ok":"0.3.23"})");
  EXPECT_EQ(encode_envelope(json::Value(nullptr)), R"({"ok":null})");
  EXPECT_EQ(encode_envelope(fail("vaultLocked|detail \"x\"")), R"({"err":"vaultLocked|detail \"x\""})");
  // A reply that is not valid UTF-8 fails instead of reaching the page garbled.
  auto bad = encode_envelope(json::Value(std::string("\xff")));
  EXPECT_TRUE(bad.starts_with(R"({"err":)")) << bad;
  EXPECT_EQ(encode_event("backtest:progress", {{"runToken", "rt-1"}, {"done", 1}}),
            R"({"event":"backtest:progress","payload":{"runToken":"rt-1","done":1}})");
}

TEST(BridgeScript, TransportsShareOneApi) {
  const auto webkit = bridge_script(Transport::webkit);
  const auto http = bridge_script(Transport::http, "tok\"en");
  for (const auto& s : {webkit, http}) {
    EXPECT_NE(s.find("window, '__velmora'"), std::string::npos);
    EXPECT_NE(s.find("invoke(cmd, args)"), std::string::npos);
    EXPECT_NE(s.find("listen(event, handler)"), std::string::npos);
    EXPECT_EQ(s.find('%'), std::string::npos);  // every placeholder filled
  }
  EXPECT_NE(webkit.find("messageHandlers.velmora"), std::string::npos);
  EXPECT_EQ(webkit.find("fetch("), std::string::npos);
  EXPECT_NE(http.find(R"(const TOKEN = "tok\"en";)"), std::string::npos);
  EXPECT_NE(http.find("/__bridge/events"), std::string::npos);
}

TEST(LinkPolicy, WhichClicksLeaveTheWindow) {
  struct Case {
    LinkClick click;
    bool external;
  };
  const std::vector<Case> cases{
      {{.url = "https://example.com", .new_window = true, .button = 1}, true},
      {{.url = "HTTP://example.com", .new_window = true, .button = 1}, true},
      {{.url = "mailto:a@b.c", .new_window = true, .button = 0}, true},
      {{.url = "tel:+123", .ctrl = true}, true},
      {{.url = "https://example.com", .button = 1, .shift = true}, true},
      {{.url = "https://example.com", .button = 1}, false},  // same-window click stays (and is then refused)
      {{.url = "https://example.com", .new_window = true, .button = 2}, false},
      {{.url = "https://example.com", .new_window = true, .button = 1, .alt = true}, false},
      {{.url = "https://example.com", .button = 1, .ctrl = true, .meta = true}, false},
      {{.url = "file:///etc/passwd", .new_window = true, .button = 1}, false},
      {{.url = "javascript:alert(1)", .new_window = true, .button = 1}, false},
      {{.url = "velmora://app/x", .new_window = true, .button = 1}, false},
      {{.url = "http", .new_window = true, .button = 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(opens_externally(c.click), c.external) << c.click.url;
}

class BridgeHostTest : public ::testing::Test {
 protected:
  BridgeHostTest() : app(lib::AppOptions{.data_dir = dir.path()}), table(app) {
    table.add(lib::command("slow", lib::Run::at_once, [this](std::uint32_t id) {
      {
        std::lock_guard lk(mu);
        EXPECT_EQ(running++, 0) << "two at-once commands ran together";
        EXPECT_NE(std::this_thread::get_id(), caller);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard lk(mu);
      --running;
      return id;
    }, lib::arg<std::uint32_t>("id")));
    table.add(lib::command("task", lib::Run::task, [] { return std::string("from a worker"); }));
    table.ready();
  }

  std::string call(std::string_view message) {
    std::promise<std::string> done;
    host.invoke(message, [&](std::string r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }

  fakes::TempDir dir;
  lib::App app;
  lib::Dispatcher table;
  std::mutex mu;
  int running = 0;
  std::thread::id caller = std::this_thread::get_id();
  BridgeHost host{table};
};

TEST_F(BridgeHostTest, RepliesAndRefusals) {
  EXPECT_EQ(call(R"({"cmd":"task"})"), R"({"ok":"from a worker"})");
  EXPECT_EQ(call(R"({"cmd":"missing"})"), R"({"err":"Command missing not found"})");
  EXPECT_EQ(call(R"({"cmd":"plugin:window|set_size","args":{}})"),
            R"({"err":"Command plugin:window|set_size not allowed by ACL"})");
  EXPECT_EQ(call(R"({"cmd":"plugin:event|listen"})"), R"({"err":"Command plugin:event|listen not allowed by ACL"})");
  EXPECT_EQ(call("not json"), R"({"err":"invalid bridge message"})");
  EXPECT_TRUE(call(R"({"cmd":"slow","args":{}})").starts_with(R"({"err":"invalid args `id` for command `slow`)"));
}

TEST_F(BridgeHostTest, AtOnceCommandsRunOneAtATimeInOrder) {
  std::mutex order_mu;
  std::vector<std::string> order;
  std::vector<std::future<void>> waits;
  std::vector<std::shared_ptr<std::promise<void>>> promises;
  for (int i = 0; i < 20; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    waits.push_back(p->get_future());
    host.invoke(R"({"cmd":"slow","args":{"id":)" + std::to_string(i) + "}}", [&, p](std::string r) {
      {
        std::lock_guard lk(order_mu);
        order.push_back(r);
      }
      // Only after the unlock: the last set_value lets the test end and destroy order_mu.
      p->set_value();
    });
  }
  for (auto& w : waits) w.get();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], R"({"ok":)" + std::to_string(i) + "}");
}

}  // namespace
}  // namespace velmora::shell
