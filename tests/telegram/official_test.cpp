#include "telegram/official.hpp"

#include <gtest/gtest.h>

#include "fakes/engine_world.hpp"
#include "fakes/maker_tgrelay.hpp"
#include "json/text.hpp"
#include "store/meta.hpp"

namespace velmora::telegram {
namespace {

using fakes::FakeReply;
using fakes::MakerTgRelay;

TEST(TelegramRelayReaders, ErrorBodiesAndDeepLinks) {
  using official::map_error_body;
  EXPECT_EQ(map_error_body(401, R"({"code":"tgBlocked"})").kind, official::RelayError::Kind::SessionExpired);
  EXPECT_EQ(map_error_body(403, R"({"code":"tgBlocked"})").code, "tgBlocked");
  EXPECT_EQ(map_error_body(403, R"({"code":"tg-Blocked"})").code, "tgHttp|403");
  EXPECT_EQ(map_error_body(403, R"({"code":"tg)" + std::string(39, 'x') + "\"}").code, "tgHttp|403");
  EXPECT_EQ(map_error_body(409, "").code, "tgNotLinked");
  EXPECT_EQ(map_error_body(400, "<html>").code, "tgBadText");
  EXPECT_EQ(map_error_body(429, "{}").code, "tgRateLimited");
  EXPECT_EQ(map_error_body(502, "").code, "tgSendFailed");
  EXPECT_EQ(map_error_body(503, "").code, "tgUnavailable");
  EXPECT_EQ(map_error_body(500, R"({"code":"x"})").code, "tgHttp|500");

  EXPECT_TRUE(official::is_deep_link("https://t.me/OstrelQuarven_bot?start=AB12"));
  EXPECT_FALSE(official::is_deep_link("https://t.me/bot?start=AB 12"));
  EXPECT_FALSE(official::is_deep_link("https://t.me/bot?start=AB\u00a012"));
  EXPECT_FALSE(official::is_deep_link("http://t.me/bot"));
  EXPECT_FALSE(official::is_deep_link("https://t.me.evil/bot"));

  auto status = official::status_reply(R"({"available":true,"bot":" @@my_bot ","linked":"yes","chatLabel":"  "})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->bot, "my_bot");
  EXPECT_FALSE(status->linked);
  EXPECT_FALSE(status->chat_label);
  EXPECT_EQ(official::status_reply(R"({"bot":"  "})")->bot, "OstrelQuarven_bot");
  EXPECT_EQ(official::status_reply("[1]").error(), "tgBadResponse");

  auto offer = official::link_reply(R"({"code":" AB12 ","deepLink":"https://t.me/x_bot?start=AB12"})", 1000);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->code, "AB12");
  EXPECT_EQ(offer->expires_at_ms, 601'000u);
  EXPECT_EQ(offer->bot, "OstrelQuarven_bot");
  EXPECT_EQ(official::link_reply(R"({"code":"A","deepLink":"https://t.me/x y"})", 0).error(), "tgBadResponse");
  EXPECT_EQ(official::link_reply(R"({"deepLink":"https://t.me/x"})", 0).error(), "tgBadResponse");
}

class TelegramDelivery : public ::testing::Test {
 protected:
  TelegramDelivery() {
    app().manage(tg);
    auto lk = tg->lock();
    tg->state().settings.mode = Mode::official;
    tg->state().settings.enabled = true;
    tg->state().settings.official_linked = true;
  }
  lib::App& app() { return e.w.app; }
  State& state() { return tg->state(); }
  std::size_t queued() {
    auto lk = tg->queue_lock();
    return tg->queue().entries.size();
  }
  std::uint64_t paused_until() {
    auto lk = tg->queue_lock();
    return tg->queue().paused_until_mono_ms;
  }
  std::optional<std::string> last_error() {
    auto lk = tg->lock();
    return state().last_error;
  }

  fakes::EngineWorld e;
  MakerTgRelay relay{e.svc};
  std::shared_ptr<TelegramManager> tg = std::make_shared<TelegramManager>();
};

TEST_F(TelegramDelivery, SentInOrderAndPaced) {
  relay.link_chat("@ann");
  {
    auto lk = tg->lock();
    state().last_error = "tgUnavailable";
    state().official_unavailable = true;
  }
  tasks::deliver_official(app(), {"one", "two"});
  EXPECT_EQ(relay.sent(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(queued(), 0u);
  auto lk = tg->lock();
  EXPECT_EQ(state().last_sent_at, e.w.clock.wall_ms());
  EXPECT_FALSE(state().last_error);
  EXPECT_FALSE(state().official_unavailable);
}

TEST_F(TelegramDelivery, RefusalsClearTheQueue) {
  relay.script_sends({FakeReply{403, R"({"code":"tgBlocked"})"}});
  tasks::deliver_official(app(), {"a", "b"});
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(last_error(), "tgBlocked");
  {
    auto lk = tg->lock();
    EXPECT_TRUE(state().official_blocked);
  }

  // Not linked on the relay: the link is forgotten and saved.
  {
    auto lk = tg->lock();
    state().official_blocked = false;
  }
  tasks::deliver_official(app(), {"c"});
  EXPECT_EQ(last_error(), "tgNotLinked");
  auto stored = store::meta::get(e.w.store(), kSettingsKey).value();
  ASSERT_TRUE(stored);
  EXPECT_FALSE(json::read_text<Settings>(*stored)->official_linked);
  auto lk = tg->lock();
  EXPECT_FALSE(state().settings.enabled);
}

TEST_F(TelegramDelivery, SignedOutPausesAndReportsTheDrop) {
  e.membership->sign_out();
  tasks::deliver_official(app(), {"a", "b"});
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(e.svc.server().requests("POST", MakerTgRelay::kSend).empty());
  EXPECT_EQ(last_error(), "tgQueueDropped|2");
  auto lk = tg->lock();
  EXPECT_TRUE(state().official_paused);
  EXPECT_EQ(state().official_signed_in, false);
}

TEST_F(TelegramDelivery, TransientFailuresBackOff) {
  struct Case {
    int status;
    std::uint64_t pause;
    std::string code;
    bool unavailable;
  };
  for (const Case& c : {Case{429, 60'000, "tgRateLimited", false}, Case{503, 30'000, "tgUnavailable", true},
                        Case{500, 30'000, "tgHttp|500", false}}) {
    SCOPED_TRACE(c.status);
    relay.link_chat("@ann");
    relay.script_sends({FakeReply{c.status, ""}});
    const auto t0 = e.w.clock.mono_ms();
    tasks::deliver_official(app(), {"a"});
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(paused_until(), t0 + c.pause);
    EXPECT_EQ(last_error(), c.code);
    {
      auto lk = tg->lock();
      EXPECT_EQ(state().official_unavailable, c.unavailable);
      EXPECT_EQ(state().official_queued, 1u);
    }
    // Ten seconds on: still paused, nothing attempted.
    const auto before = e.svc.server().requests("POST", MakerTgRelay::kSend).size();
    e.w.clock.advance(10'000);
    tasks::deliver_official(app(), {});
    EXPECT_EQ(e.svc.server().requests("POST", MakerTgRelay::kSend).size(), before);
    // The wall clock set back an hour does not stretch the pause.
    e.w.clock.set_wall(e.w.clock.wall_ms() - 3'600'000);
    e.w.clock.advance(c.pause);
    tasks::deliver_official(app(), {});
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(relay.sent().back(), "a");
  }
}

TEST_F(TelegramDelivery, OtherFailuresDropTheEntryAndGoOn) {
  relay.link_chat("@ann");
  relay.script_sends({FakeReply{404, ""}, FakeReply{401, ""}, FakeReply{401, ""}});
  tasks::deliver_official(app(), {"lost", "also lost", "kept"});
  EXPECT_EQ(relay.sent(), std::vector<std::string>{"kept"});
  EXPECT_EQ(last_error(), "tgQueueDropped|2");  // the later send cleared the pass error, the drops remain

  relay.script_sends({FakeReply{401, ""}, FakeReply{401, ""}});
  tasks::deliver_official(app(), {"again"});
  EXPECT_EQ(last_error(), "sessionExpired");

  relay.script_sends({FakeReply{401, ""}});
  tasks::deliver_official(app(), {"renewed"});
  EXPECT_EQ(relay.sent().back(), "renewed");
}

TEST_F(TelegramDelivery, ExpiryAndOverflow) {
  // The relay is paused: eleven texts keep the newest ten.
  {
    auto lk = tg->queue_lock();
    tg->queue().paused_until_mono_ms = e.w.clock.mono_ms() + 1;
  }
  std::vector<std::string> texts;
  for (int i = 0; i < 11; ++i) texts.push_back("m" + std::to_string(i));
  tasks::deliver_official(app(), texts);
  EXPECT_EQ(queued(), 10u);
  EXPECT_EQ(last_error(), "tgQueueDropped|1");

  e.w.clock.advance(kQueueExpiryMs);
  tasks::deliver_official(app(), {});
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(last_error(), "tgQueueDropped|10");
  auto lk = tg->lock();
  EXPECT_EQ(state().official_queued, 0u);
}

}  // namespace
}  // namespace velmora::telegram
