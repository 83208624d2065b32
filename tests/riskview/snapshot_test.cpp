/*
 * Tests the snapshot that the risk view shows and the Telegram alerts that come out of it.
 * compute_snapshot reads positions from a fake engine world, reuses the last snapshot while it is
 * under a minute old unless forced, and sends a message when a check enters danger. The fixture
 * registers a risk manager on the world's clock and a Telegram manager pointed at a fake API, so a
 * test steps time by hand and reads the sent texts back.
 */
#include "riskview/snapshot.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/engine_world.hpp"
#include "fakes/telegram_api.hpp"
#include "riskview/manager.hpp"
#include "telegram/manager.hpp"

namespace velmora::riskview {
namespace {

const std::string kToken = "424242:AAH" + std::string(33, 'k');

TEST(RiskAlertText, FixedDecimalsAndFallbacks) {
  // The loss is written with two decimals and its share with one: 1234.5 becomes 1234.50 and 31.26
  // becomes 31.3.
  const Check stress{.key = CheckKey::Stress20, .value = 31.26, .threshold = 25, .level = CheckLevel::Danger};
  EXPECT_EQ(alert_text(stress, "ETH", bot::strategy::Side::Long, 1234.5),
            "Portfolio risk: BTC -20% would lose 1234.50 USDT, 31.3% of the capital in bots (threshold 25%).");
  EXPECT_EQ(alert_text(stress, std::nullopt, std::nullopt, std::nullopt),
            "Portfolio risk: BTC -20% would lose 31.3% of the capital in bots (threshold 25%).");
  const Check side{.key = CheckKey::SameDirection, .value = 85.5, .threshold = 80, .level = CheckLevel::Danger};
  // The direction check uses whole percents, 85.5 giving 86, and ignores the coin and the amount
  // passed with it.
  EXPECT_EQ(alert_text(side, "ETH", bot::strategy::Side::Short, 0.0),
            "Portfolio risk: 86% of the capital in bots is short (threshold 80%).");
  EXPECT_EQ(alert_text(side, "ETH", std::nullopt, 0.0),
            "Portfolio risk: 86% of the capital in bots is on one side (threshold 80%).");
  const Check coin{.key = CheckKey::SingleCoin, .value = 100, .threshold = 40, .level = CheckLevel::Danger};
  EXPECT_EQ(alert_text(coin, std::nullopt, std::nullopt, 0.0),
            "Portfolio risk: one coin holds 100% of the capital in bots (threshold 40%).");
}

class RiskSnapshot : public ::testing::Test {
 protected:
  RiskSnapshot() {
    app().manage(std::make_shared<RiskViewManager>(RiskViewManager::Options{.clock = &e.w.clock}));
    app().manage(tg);
  }
  lib::App& app() { return e.w.app; }
  // Puts the Telegram manager straight into own-bot mode under its lock. With kill_switch false
  // the bot stays enabled, but the category that risk alerts belong to is off.
  void own_bot(bool kill_switch = true) {
    auto lk = tg->lock();
    auto& s = tg->state();
    s.settings.mode = telegram::Mode::own;
    s.settings.enabled = true;
    s.settings.chat_id = 77;
    s.settings.categories.kill_switch = kill_switch;
    s.token = platform::SecretString(kToken);
    s.seen_state.initialized = true;
  }
  void position(std::string id, bool live) {
    bot::engine::OpenPosition p;
    p.signal_id = id;
    p.symbol = "ETHUSDT";
    p.entry = 100;
    p.sl = 90;
    p.leverage = 1;
    p.capital = 50;
    p.live = live;
    ASSERT_TRUE(e.w.bots().add_position_unless_held(p));
    e.w.bots().set_mark(p.signal_id, p.bot_kind, 100, 1);
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& m : bot.messages()) out.push_back(m.text);
    return out;
  }

  fakes::EngineWorld e;
  fakes::FakeTelegramApi bot{kToken};
  std::shared_ptr<telegram::TelegramManager> tg = std::make_shared<telegram::TelegramManager>(bot.base_url());
};

TEST_F(RiskSnapshot, EmptyBookAndTheMinuteOfReuse) {
  const auto first = compute_snapshot(app(), false);
  EXPECT_TRUE(first.exposures.empty());
  EXPECT_EQ(first.unpriced, 0u);
  EXPECT_EQ(first.paper.scenarios.size(), 4u);
  EXPECT_EQ(first.real.scenarios.size(), 4u);
  EXPECT_TRUE(first.real.live);
  EXPECT_TRUE(first.paper.checks.empty());
  EXPECT_EQ(first.thresholds, risk::ViewThresholds{});
  e.w.clock.advance(30'000);
  EXPECT_EQ(compute_snapshot(app(), false).computed_at, first.computed_at);
  EXPECT_GT(compute_snapshot(app(), true).computed_at, first.computed_at);
  e.w.clock.advance(60'000);
  // The forced snapshot is now exactly 60,000 ms old, and that already counts as too old.
  EXPECT_GT(compute_snapshot(app(), false).computed_at, first.computed_at + 30'000);
}

TEST_F(RiskSnapshot, ACallDuringAComputationWaitsAndComputesAgain) {
  const auto first = compute_snapshot(app(), false);
  auto& manager = *app().state<RiskViewManager>();
  // Must outlive the block: the destructor of a std::async future waits for its task, and the task
  // waits for the gate, so inside the block the two would deadlock.
  std::future<RiskViewSnapshot> waiting;
  {
    const auto gate = manager.enter_gate();  // as the alert task holds it for a pass
    e.w.clock.advance(61'000);
    waiting = std::async(std::launch::async, [this] { return compute_snapshot(app(), false); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    manager.store_snapshot(RiskViewSnapshot{.computed_at = e.w.clock.wall_ms()});  // the pass's own snapshot
    e.w.clock.advance(1000);
  }
  // The gate is free now. 61,000 + 1,000 ms: the caller computes at its own time and doesn't take
  // the snapshot stored meanwhile, though that one is just a second old.
  EXPECT_EQ(waiting.get().computed_at, first.computed_at + 62'000);
}

TEST_F(RiskSnapshot, EachEntryIntoDangerAlertsOncePaperFirst) {
  own_bot();
  position("p1", false);
  EXPECT_TRUE(e.w.bots().add_position_unless_held([] {
    bot::engine::OpenPosition p;
    p.signal_id = "r1";
    p.bot_kind = bot::BotKind::Pump;
    p.symbol = "SOLUSDT";
    p.entry = 100;
    p.leverage = 1;
    p.capital = 50;
    p.live = true;
    return p;
  }()));
  e.w.bots().set_mark("r1", bot::BotKind::Pump, 100, 1);
  EXPECT_TRUE(e.w.bots().add_position_unless_held([] {
    bot::engine::OpenPosition p;
    p.signal_id = "u1";
    p.bot_kind = bot::BotKind::Spot;
    p.symbol = "ADAUSDT";
    p.entry = 1;
    p.capital = 5;
    return p;
  }()));  // no mark: unpriced, last

  const auto snap = compute_snapshot(app(), true);
  ASSERT_EQ(snap.exposures.size(), 3u);
  EXPECT_EQ(snap.exposures[2].id, "pos:spot:u1");
  // u1 has no mark: it is listed and counted as unpriced, but stays out of the paper book's one
  // exposure.
  EXPECT_EQ(snap.unpriced, 1u);
  EXPECT_EQ(snap.paper.exposures, 1u);
  EXPECT_EQ(snap.real.exposures, 1u);
  // Betas are unavailable here, so stress20 is too; one side and one coin are in danger in both books.
  EXPECT_EQ(snap.paper.checks[2].level, CheckLevel::Unavailable);
  EXPECT_EQ(snap.paper.checks[0].since_ms, snap.computed_at);
  // Each book holds one priced position, so its direction and its coin both stand at 50 / 50 = 100
  // %. The paper and the real book alert separately, which gives two messages each.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "Velmora \u00b7 Paper\nPortfolio risk: 100% of the capital in bots is long (threshold 80%).",
                        "Velmora \u00b7 Paper\nPortfolio risk: ETH holds 100% of the capital in bots (threshold 40%).",
                        "Velmora \u00b7 LIVE\nPortfolio risk: 100% of the capital in bots is long (threshold 80%).",
                        "Velmora \u00b7 LIVE\nPortfolio risk: SOL holds 100% of the capital in bots (threshold 40%)."}));
  e.w.clock.advance(1000);
  const auto again = compute_snapshot(app(), true);
  // Still in danger, so no new message, and since_ms keeps the time of the first entry.
  EXPECT_EQ(bot.messages().size(), 4u);
  EXPECT_EQ(again.real.checks[1].since_ms, snap.computed_at);
}

TEST_F(RiskSnapshot, KillSwitchCategoryOffSendsNothingNowOrLater) {
  own_bot(false);
  position("p1", false);
  (void)compute_snapshot(app(), true);
  // The entry into danger took place while the category was off. Switching it on later doesn't
  // make up for the missed alert, as the check has not left danger since.
  own_bot(true);
  (void)compute_snapshot(app(), true);
  EXPECT_TRUE(bot.messages().empty());
}

}  // namespace
}  // namespace velmora::riskview
