#include <gtest/gtest.h>

#include <future>

#include "bot/engine/close.hpp"
#include "bot/strategy/manager.hpp"
#include "fakes/engine_world.hpp"
#include "fakes/telegram_api.hpp"
#include "json/text.hpp"
#include "store/meta.hpp"
#include "telegram/command_bot.hpp"

namespace velmora::telegram {
namespace {

using namespace std::chrono_literals;
using json::Value;

const std::string kToken = "424242:AAH" + std::string(33, 'p');
const std::string kPath = "/bot" + kToken + "/getUpdates";

class TelegramPoller : public ::testing::Test {
 protected:
  TelegramPoller() {
    (void)fakes::ExchangePrices::shared();
    app().manage(tg);
    app().try_manage(std::make_shared<bot::strategy::StrategyManager>());
  }
  lib::App& app() { return e.w.app; }
  std::int64_t now_s() { return static_cast<std::int64_t>(e.w.clock.wall_ms() / 1000); }

  void with_state(const std::function<void(State&)>& f) {
    auto lk = tg->lock();
    f(tg->state());
  }
  void own_bot(std::optional<std::int64_t> chat, bool commands) {
    with_state([&](State& s) {
      s.settings.mode = Mode::own;
      s.settings.chat_id = chat;
      s.settings.commands_enabled = commands;
      s.token = platform::SecretString(kToken);
    });
  }
  Value update(std::int64_t id, std::int64_t chat, const std::string& text, std::string type = "private") {
    return Value{{"update_id", id},
                 {"message",
                  {{"message_id", id},
                   {"date", now_s()},
                   {"chat", {{"id", chat}, {"type", type}, {"username", "ann"}}},
                   {"text", text}}}};
  }
  void serve(const Value& updates) {
    bot.server().reply("POST", kPath, fakes::FakeReply{.body = Value{{"ok", true}, {"result", updates}}.dump()});
  }
  std::optional<Settings> stored() {
    auto v = store::meta::get(e.w.store(), kSettingsKey);
    if (!v || !*v) return std::nullopt;
    auto s = json::read_text<Settings>(**v);
    return s ? std::optional<Settings>(*s) : std::nullopt;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& m : bot.messages()) out.push_back(m.text);
    return out;
  }

  fakes::EngineWorld e;
  fakes::FakeTelegramApi bot{kToken};
  std::shared_ptr<TelegramManager> tg = std::make_shared<TelegramManager>(bot.base_url());
};

TEST_F(TelegramPoller, LinksByCodeThenAnswersOnlyTheLinkedChat) {
  own_bot(std::nullopt, false);
  with_state([&](State& s) {
    s.link_code = LinkCode{"K7M2Q9XA", e.w.clock.wall_ms() + kLinkCodeLifetimeMs};
    s.last_error = "telegramPollConflict";
    s.last_error_from_poll = true;
  });
  serve(Value::array({update(10, 5, "/start@velmora_test_bot K7M2Q9XA")}));
  EXPECT_EQ(tasks::poll_once(app(), *tg, {}), 0ms);
  with_state([](State& s) {
    EXPECT_EQ(s.settings.chat_id, 5);
    EXPECT_EQ(s.settings.chat_label, "@ann");
    EXPECT_TRUE(s.settings.enabled);
    EXPECT_FALSE(s.link_code);
    EXPECT_FALSE(s.last_error);
    EXPECT_TRUE(s.seen_state.initialized);
    EXPECT_EQ(s.settings.update_offset, 11);
  });
  EXPECT_EQ(stored()->chat_id, 5);
  EXPECT_EQ(stored()->update_offset, 11);
  ASSERT_EQ(bot.messages().size(), 1u);
  EXPECT_EQ(bot.messages()[0].chat_id, 5);
  EXPECT_EQ(texts()[0], linked_reply(false, false));

  // Request body as the Bot API documents it.
  const auto sent = json::parse_strict(bot.server().requests("POST", kPath).back().body);
  EXPECT_EQ(*sent, (Value{{"offset", 0}, {"timeout", 25}, {"allowed_updates", {"message"}}}));

  with_state([](State& s) { s.settings.commands_enabled = true; });
  serve(Value::array(
      {update(11, 5, "/status"), update(12, 8, "/status"), update(13, 5, "hello"), update(14, 5, "/nonsense")}));
  EXPECT_EQ(tasks::poll_once(app(), *tg, {}), 0ms);
  ASSERT_EQ(bot.messages().size(), 3u);
  EXPECT_EQ(
      texts()[1],
      "Velmora \u00b7 Paper\nBots running: 0\nOpen positions: 0\nToday net: +0.00%\nDaily loss stop: not tripped");
  EXPECT_EQ(texts()[2], help_reply(false));
  EXPECT_EQ(bot.messages()[2].chat_id, 5);

  // Commands off: heard only while a new code waits.
  with_state([&](State& s) {
    s.settings.commands_enabled = false;
    s.link_code = LinkCode{"Z9Z9Z9Z9", e.w.clock.wall_ms() + kLinkCodeLifetimeMs};
  });
  serve(Value::array({update(15, 5, "/status"), update(16, 8, "/status")}));
  (void)tasks::poll_once(app(), *tg, {});
  ASSERT_EQ(bot.messages().size(), 4u);
  EXPECT_EQ(texts()[3], commands_off_reply(false));
}

TEST_F(TelegramPoller, StatusAndStopFromTheLinkedChat) {
  auto& bots = e.w.bots();
  bots.set_engine_tick([](lib::App&) {});
  bots.put_config(fakes::paper_config(bot::BotKind::Spot));
  ASSERT_TRUE(bots.start(app(), bot::BotKind::Spot));
  bot::engine::book::add_position(app(), fakes::open_position("s1", bot::BotKind::Spot, "ETHUSDT", false));
  own_bot(77, true);

  serve(Value::array({update(1, 77, "/status"), update(2, 77, "/stop@velmora_test_bot"), update(3, 77, "/status")}));
  (void)tasks::poll_once(app(), *tg, {});
  ASSERT_EQ(bot.messages().size(), 3u);
  EXPECT_EQ(texts()[0],
            "Velmora \u00b7 Paper\nBots running: 1 (spot)\nOpen positions: 1\nToday net: +0.00%\nDaily loss stop: not "
            "tripped");
  EXPECT_EQ(texts()[1], stop_reply(false, true, 1));
  EXPECT_FALSE(bots.running(bot::BotKind::Spot));
  EXPECT_EQ(
      texts()[2],
      "Velmora \u00b7 Paper\nBots running: 0\nOpen positions: 1\nToday net: +0.00%\nDaily loss stop: not tripped");
}

TEST_F(TelegramPoller, TheOffsetMovesPastTheLargestIdAndAnEmptyBatchStoresNothing) {
  own_bot(77, true);
  with_state([](State& s) { s.settings.update_offset = 5; });
  serve(Value::array({update(10, 8, "/status"), update(12, 8, "x"), Value{{"update_id", 11}}}));
  EXPECT_EQ(tasks::poll_once(app(), *tg, {}), 0ms);
  with_state([](State& s) { EXPECT_EQ(s.settings.update_offset, 13); });
  EXPECT_EQ(stored()->update_offset, 13);
  EXPECT_TRUE(bot.messages().empty());

  ASSERT_TRUE(store::meta::set(e.w.store(), kSettingsKey, "{}"));
  serve(Value::array());
  EXPECT_EQ(tasks::poll_once(app(), *tg, {}), 0ms);
  EXPECT_EQ(store::meta::get(e.w.store(), kSettingsKey).value(), "{}");
  EXPECT_EQ(json::parse_strict(bot.server().requests("POST", kPath).back().body)->at("offset"), 13);
}

TEST_F(TelegramPoller, PollsOnlyInTheOwnModeWithSomethingToHear) {
  const std::uint64_t now = e.w.clock.wall_ms();
  struct Case {
    const char* name;
    std::optional<Mode> mode;
    bool token;
    std::optional<std::uint64_t> code_expires;
    std::optional<std::int64_t> chat;
    bool commands;
    bool polls;
  };
  const std::vector<Case> cases = {
      {"own, linked, commands on", Mode::own, true, std::nullopt, 77, true, true},
      {"mode not chosen, a valid code", std::nullopt, true, now + 1, std::nullopt, false, true},
      {"official", Mode::official, true, now + 1, 77, true, false},
      {"no token", Mode::own, false, now + 1, 77, true, false},
      {"an expired code", Mode::own, true, now, std::nullopt, false, false},
      {"linked with commands off", Mode::own, true, std::nullopt, 77, false, false},
      {"commands on without a chat", Mode::own, true, std::nullopt, std::nullopt, true, false},
  };
  serve(Value::array());
  for (const auto& c : cases) {
    with_state([&](State& s) {
      s.settings.mode = c.mode;
      s.token = c.token ? std::optional(platform::SecretString(kToken)) : std::nullopt;
      s.link_code = c.code_expires ? std::optional(LinkCode{"K7M2Q9XA", *c.code_expires}) : std::nullopt;
      s.settings.chat_id = c.chat;
      s.settings.commands_enabled = c.commands;
    });
    bot.server().clear_requests();
    EXPECT_EQ(tasks::poll_once(app(), *tg, {}), c.polls ? 0ms : kIdleWait) << c.name;
    EXPECT_EQ(bot.server().requests("POST", kPath).size(), c.polls ? 1u : 0u) << c.name;
  }
}

TEST_F(TelegramPoller, AFailedPollIsAPollErrorAndWaits) {
  own_bot(77, true);
  with_state([](State& s) { s.settings.update_offset = 3; });
  const std::vector<std::pair<fakes::FakeReply, std::string>> cases = {
      {fakes::FakeReply{
           .status = 409,
           .body = R"({"ok":false,"error_code":409,"description":"Conflict: terminated by other getUpdates"})"},
       "telegramPollConflict"},
      {fakes::FakeReply{.body = R"({"ok":true,"result":{"update_id":1}})"}, "telegramBadResponse"},
      {fakes::FakeReply{.body = R"({"ok":true,"result":[{"update_id":1,"message":{"date":1}}]})"},
       "telegramBadResponse"},
      {fakes::FakeReply{.status = 401, .body = R"({"ok":false,"error_code":401})"}, "telegramTokenRejected"},
  };
  for (const auto& [reply, code] : cases) {
    bot.server().reply("POST", kPath, reply);
    EXPECT_EQ(tasks::poll_once(app(), *tg, {}), kPollFailureWait) << code;
    with_state([&](State& s) {
      EXPECT_EQ(s.last_error, code);
      EXPECT_TRUE(s.last_error_from_poll);
      EXPECT_EQ(s.settings.update_offset, 3);
    });
  }
  // A send error set meanwhile stays after a good poll; the poll's own error does not.
  serve(Value::array());
  (void)tasks::poll_once(app(), *tg, {});
  with_state([](State& s) { EXPECT_FALSE(s.last_error); });
  set_last_error(app(), "telegramChatUnreachable", false);
  (void)tasks::poll_once(app(), *tg, {});
  with_state([](State& s) { EXPECT_EQ(s.last_error, "telegramChatUnreachable"); });
}

TEST_F(TelegramPoller, ATokenReplacedDuringThePollDropsTheBatch) {
  own_bot(std::nullopt, false);
  with_state([&](State& s) { s.link_code = LinkCode{"K7M2Q9XA", e.w.clock.wall_ms() + kLinkCodeLifetimeMs}; });
  serve(Value::array({update(20, 5, "/start K7M2Q9XA")}));
  bot.server().hold(kPath);
  auto pass = std::async(std::launch::async, [&] { return tasks::poll_once(app(), *tg, {}); });
  ASSERT_TRUE(bot.server().wait_for_held(kPath, 1));
  with_state([](State& s) { s.token = platform::SecretString("424242:AAH" + std::string(33, 'q')); });
  bot.server().release(kPath);
  EXPECT_EQ(pass.get(), 0ms);
  with_state([](State& s) {
    EXPECT_FALSE(s.settings.chat_id);
    EXPECT_TRUE(s.link_code);
    EXPECT_EQ(s.settings.update_offset, 0);
  });
  EXPECT_TRUE(bot.messages().empty());
  EXPECT_FALSE(stored());
}

TEST_F(TelegramPoller, AStopEndsTheLongPollAtOnce) {
  own_bot(77, true);
  bot.server().hold(kPath);
  std::stop_source stop;
  auto pass = std::async(std::launch::async, [&] { return tasks::poll_once(app(), *tg, stop.get_token()); });
  ASSERT_TRUE(bot.server().wait_for_held(kPath, 1));
  stop.request_stop();
  // Far below the 35 s request time-out: the stop, not a time-out, ended it.
  ASSERT_EQ(pass.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(pass.get(), 0ms);
  with_state([](State& s) { EXPECT_FALSE(s.last_error); });
  bot.server().release(kPath);
}

}  // namespace
}  // namespace velmora::telegram
