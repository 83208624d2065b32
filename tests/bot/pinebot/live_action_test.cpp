// A live Pine action against the fake Binance account: the entry's answer lost, the action left pending, and the
// sweep adopting the fill an hour's part later, with both notices.
#include <gtest/gtest.h>

#include "bot/engine/account_world.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/precheck_rules.hpp"
#include "bot/pinebot/apply.hpp"
#include "bot/pinebot/manager.hpp"
#include "bot/trade_commands.hpp"
#include "json/text.hpp"
#include "pine/runtime.hpp"
#include "risk/risk.hpp"
#include "store/pine.hpp"

namespace velmora::bot::pinebot {
namespace {
using fakes::FakeBinance;
using fakes::FakeReply;

constexpr std::uint64_t kHour = 3'600'000;
constexpr const char* kScript = "//@version=6\nindicator(\"a\")";

std::string account_reply(const std::string& positions) {
  return R"({"totalWalletBalance":"1000","availableBalance":"1000","totalUnrealizedProfit":"0","assets":[],)"
         R"("positions":[)" +
         positions + "]}";
}

class PineLive : public engine::testing::EngineAccountWorld {
 protected:
  PineLive() {
    e.w.app.manage(manager);
    bots().set_btc_regime(BtcRegime::Normal);
    ops.notify = [this](lib::App&, std::string_view text) { notices.emplace_back(text); };
  }

  BotConfig live_pine() {
    BotConfig c = fakes::paper_config(BotKind::Pine);
    c.pine->name = "Pine";
    c.pine->script = kScript;
    c.pine->script_hash = pine::runtime::script_hash(kScript);
    c.pine->max_size_usdt = 200;
    c.pine->budget_usdt = 1000;
    c.pine->symbols = {"BTCUSDT"};
    bots().put_config(c);
    (void)bots().start(e.w.app, BotKind::Pine);
    c.live = true;
    c.mode = TradeMode::Live;
    c.leverage = 5;
    bots().put_config(c);
    const auto rm = e.w.app.state<risk::RiskManager>();
    const risk::RiskLimits limits = rm ? rm->limits() : risk::limits_of(risk::RiskLevel::Cautious);
    bots().set_live_terms(BotKind::Pine, engine::precheck_rules::exposure_limits(c, limits));
    return c;
  }

  std::shared_ptr<PineManager> manager = std::make_shared<PineManager>();
  act::TradeOps ops = act::default_trade_ops();
  std::vector<std::string> notices;
};

TEST_F(PineLive, AnUnconfirmedEntryIsLeftPendingAndTheSweepAdoptsIt) {
  const BotConfig c = live_pine();
  // The entry order is applied but its answer lost, and neither its status nor the account confirm it.
  binance.account().fault_after_apply("POST", "/fapi/v1/order", FakeReply{.drop = true});
  binance.account().refuse_next("GET", "/fapi/v1/order", FakeReply{503, "{}"}, 3);
  const std::string wrong_side = R"({"symbol":"BTCUSDT","positionAmt":"-1","entryPrice":"100",)"
                                 R"("unrealizedProfit":"0","positionSide":"BOTH"})";
  binance.script(FakeBinance::kFutures, "GET", "/fapi/v2/account",
                 {{200, account_reply("")}, {200, account_reply(wrong_side)}});

  const std::uint64_t now = e.w.clock.wall_ms();
  const std::uint64_t bar_close = now - now % kHour;
  e.w.clock.set_wall(bar_close + 6'000);  // the bar closed 6 s ago
  const std::string symbol = "BTCUSDT";
  const pine::RunOutcome run{.fired = {"alert#0"}, .numeric_inputs = {}, .bars = 300, .run_ms = 1};
  const act::ResolvedTriggers resolved = act::map_triggers({{"alert#0", PineAction::Buy}}, run.fired);
  const pine::PineBar bar{.t = bar_close - kHour, .c = 100};
  act::apply_action(e.w.app, *manager, {c, *c.pine, symbol, run, resolved, bar_close, bar}, ops);

  const std::string key = action_key(c.pine->script_hash, symbol, bar_close);
  const auto rows = store::pine::pending_actions(e.w.store()).value();
  ASSERT_EQ(rows.size(), 1u);
  const PineResult waiting = json::read_text<PineResult>(rows[0].body).value();
  EXPECT_EQ(waiting.outcome, "livePending|liveOrderUnconfirmed");
  EXPECT_EQ(waiting.position_id, bot::commands::alert_position_id(BotKind::Pine, key));
  EXPECT_EQ(store::pine::count_since(e.w.store(), 0), 1u);
  EXPECT_TRUE(live_book().empty());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "Pine bot action not executed: buy BTCUSDT 1h (Pine) \u00b7 livePending|liveOrderUnconfirmed");

  binance.clear_script(FakeBinance::kFutures, "GET", "/fapi/v2/account");
  e.w.clock.advance(10'000);
  pending::sweep(e.w.app, *manager, ops);
  EXPECT_TRUE(store::pine::pending_actions(e.w.store())->empty());
  const auto bodies = store::pine::recent_actions(e.w.store(), 1).value();
  ASSERT_EQ(bodies.size(), 1u);
  const PineResult adopted = json::read_text<PineResult>(bodies[0]).value();
  EXPECT_EQ(adopted.outcome, "opened");
  ASSERT_TRUE(adopted.filled_qty);
  EXPECT_GT(*adopted.filled_qty, 0);
  const auto book = live_book();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].signal_id, waiting.position_id);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_TRUE(notices[1].starts_with("Pine LIVE open: buy BTCUSDT ")) << notices[1];

  // The entry journal's recovery comes second and finds the position in the book.
  engine::journal::recover(e.w.app, engine::live::Pacing{std::chrono::milliseconds(1), {}});
  EXPECT_TRUE(engine::journal::entries(e.w.app).empty());
  EXPECT_EQ(live_book().size(), 1u);
}

}  // namespace
}  // namespace velmora::bot::pinebot
