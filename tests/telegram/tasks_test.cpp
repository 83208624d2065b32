#include "telegram/tasks.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/engine_world.hpp"
#include "fakes/maker_tgrelay.hpp"
#include "fakes/telegram_api.hpp"
#include "json/text.hpp"
#include "store/meta.hpp"
#include "store/trades.hpp"
#include "tvlink/notify.hpp"

namespace velmora::telegram {
namespace {

using fakes::MakerTgRelay;
using Failure = fakes::FakeTelegramApi::Failure;

const std::string kToken = "424242:AAH" + std::string(33, 'k');

class TelegramDispatch : public ::testing::Test {
 protected:
  TelegramDispatch() {
    (void)fakes::ExchangePrices::shared();
    app().manage(tg);
  }
  lib::App& app() { return e.w.app; }

  void close_trade(std::int64_t n) {
    store::TradeRecord t;
    t.signal_id = "sig-" + std::to_string(n);
    t.bot_kind = "spot";
    t.symbol = "ETHUSDT";
    t.exit_reason = "tp";
    t.pnl_pct = 1.2;
    t.pnl_quote = 0.6;
    t.opened_at = e.w.clock.wall_ms() - 1000;
    t.closed_at = e.w.clock.wall_ms();
    ASSERT_TRUE(store::trades::record_close(e.w.store(), t, t.signal_id, t.bot_kind));
  }
  void with_state(const std::function<void(State&)>& f) {
    auto lk = tg->lock();
    f(tg->state());
  }
  std::optional<std::string> last_error() {
    auto lk = tg->lock();
    return tg->state().last_error;
  }
  void own_mode() {
    with_state([](State& s) {
      s.settings.mode = Mode::own;
      s.settings.enabled = true;
      s.settings.chat_id = 77;
      s.token = platform::SecretString(kToken);
      s.seen_state.initialized = true;
    });
  }

  fakes::EngineWorld e;
  MakerTgRelay relay{e.svc};
  fakes::FakeTelegramApi bot{kToken};
  std::shared_ptr<TelegramManager> tg = std::make_shared<TelegramManager>(bot.base_url());
};

TEST_F(TelegramDispatch, OfficialSignedOutThenInTakesABaselineWithoutFlood) {
  relay.link_chat("@ann");
  with_state([](State& s) {
    s.settings.mode = Mode::official;
    s.settings.enabled = true;
    s.settings.official_linked = true;
  });
  e.membership->sign_out();
  {
    auto lk = tg->queue_lock();
    queue_push(tg->queue(), {"old", e.w.clock.wall_ms()});
  }
  tasks::dispatch_pass(app());
  with_state([](State& s) {
    EXPECT_TRUE(s.official_paused);
    EXPECT_EQ(s.official_signed_in, false);
  });
  {
    auto lk = tg->queue_lock();
    EXPECT_TRUE(tg->queue().entries.empty());
  }

  close_trade(1);  // closed while signed out: never announced
  ASSERT_TRUE(e.membership->sign_in("ann@example.com", "pw"));
  tasks::dispatch_pass(app());
  EXPECT_TRUE(relay.sent().empty());
  with_state([](State& s) {
    EXPECT_FALSE(s.official_paused);
    EXPECT_EQ(s.settings.cursors.trade_id, 1);
  });
  const auto saved = json::read_text<Settings>(store::meta::get(e.w.store(), kSettingsKey).value().value());
  EXPECT_EQ(saved->cursors.trade_id, 1);

  tasks::dispatch_pass(app());  // an empty batch still drives the queue
  EXPECT_TRUE(relay.sent().empty());
  e.w.clock.advance(1000);
  close_trade(2);
  tasks::dispatch_pass(app());
  EXPECT_EQ(relay.sent(), std::vector<std::string>{
                              "Velmora \u00b7 Paper\nTrade closed: ETHUSDT spot \u00b7 take profit \u00b7 net +1.20% "
                              "(+0.60 USDT)"});
}

TEST_F(TelegramDispatch, OwnModeCommitsOnlyAfterTheFirstSend) {
  own_mode();
  close_trade(1);
  bot.fail_sends(Failure::blocked);
  tasks::dispatch_pass(app());
  EXPECT_EQ(last_error(), "telegramChatUnreachable");
  with_state([](State& s) { EXPECT_EQ(s.settings.cursors.trade_id, 0); });

  bot.fail_sends(Failure::none);
  tasks::dispatch_pass(app());
  ASSERT_EQ(bot.messages().size(), 1u);
  EXPECT_EQ(bot.messages()[0].chat_id, 77);
  EXPECT_TRUE(bot.messages()[0].text.find("Trade closed: ETHUSDT spot") != std::string::npos);
  with_state([](State& s) { EXPECT_EQ(s.settings.cursors.trade_id, 1); });

  tasks::dispatch_pass(app());
  EXPECT_EQ(bot.messages().size(), 1u);

  // The token never reaches an error text.
  for (Failure f : {Failure::unauthorized, Failure::bad_gateway_html, Failure::ok_html}) {
    bot.fail_sends(f);
    telegram::notify(app(), NoticeCategory::bot_error, "x", false);
    EXPECT_EQ(last_error()->find(kToken), std::string::npos);
    EXPECT_EQ(last_error()->find("424242"), std::string::npos);
  }
}

TEST_F(TelegramDispatch, AModeChangeDuringTheSendDropsTheCommit) {
  own_mode();
  close_trade(1);
  const std::string path = "/bot" + kToken + "/sendMessage";
  bot.server().hold(path);
  auto pass = std::async(std::launch::async, [&] { tasks::dispatch_pass(app()); });
  ASSERT_TRUE(bot.server().wait_for_held(path, 1));
  with_state([](State& s) { ++s.generation; });
  bot.server().release(path);
  pass.get();
  EXPECT_EQ(bot.messages().size(), 1u);
  with_state([](State& s) { EXPECT_EQ(s.settings.cursors.trade_id, 0); });
}

TEST_F(TelegramDispatch, NotifyFollowsTargetAndCategory) {
  own_mode();
  with_state([](State& s) { s.settings.categories = Categories{true, true, false, true}; });
  telegram::notify(app(), NoticeCategory::stop_loss, "stop", false);
  telegram::notify(app(), NoticeCategory::bot_error, "Alert refused", true);
  ASSERT_EQ(bot.messages().size(), 1u);
  EXPECT_EQ(bot.messages()[0].text, "Velmora \u00b7 LIVE\nAlert refused");

  with_state([](State& s) { s.settings.enabled = false; });
  telegram::notify(app(), NoticeCategory::bot_error, "off", false);
  tasks::dispatch_pass(app());
  EXPECT_EQ(bot.messages().size(), 1u);

  // Official mode while the relay reported the user blocked: nothing.
  relay.link_chat("@ann");
  with_state([](State& s) {
    s.settings.enabled = true;
    s.settings.mode = Mode::official;
    s.settings.official_linked = true;
    s.official_blocked = true;
  });
  telegram::notify(app(), NoticeCategory::bot_error, "blocked", false);
  EXPECT_TRUE(relay.sent().empty());
  with_state([](State& s) { s.official_blocked = false; });
  telegram::notify(app(), NoticeCategory::bot_error, "relayed", false);
  EXPECT_EQ(relay.sent(), std::vector<std::string>{"Velmora \u00b7 Paper\nrelayed"});
}

TEST_F(TelegramDispatch, TheLinksNoticesReachTelegramThroughTheNotifier) {
  own_mode();
  app().manage(std::make_shared<tvlink::Notifier>());
  tasks::start(app());
  own_mode();  // the restore installed the (empty) stored state
  tvlink::notify(app(), tvlink::Notice{"TradingView alert refused", "botError", false});
  ASSERT_TRUE(bot.wait_for_messages(1));
  EXPECT_EQ(bot.messages()[0].text, "Velmora \u00b7 Paper\nTradingView alert refused");
}

}  // namespace
}  // namespace velmora::telegram
