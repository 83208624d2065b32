/*
 * Checks the JSON that the assistant's tools are given about bots, positions, profit and loss,
 * signals, risk and the briefing. The fixture sets up an app over a temporary folder; its tests
 * seed managers or the store, call a context function and compare member names, their order and
 * their values. Figures that cannot be read must come back as an object with a status of
 * unavailable and a reason, which two tests force by spoiling the data folder. The last test
 * covers the context object that serves a single turn.
 */
#include "assistant/tool_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "bot/defaults.hpp"
#include "bot/strategy/manager.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/signal_json.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec.hpp"
#include "signal/records.hpp"
#include "store/trades.hpp"

namespace velmora::assistant::commands {
namespace {

using Value = json::Value;

// Keeps the object's own member order, so comparing the result pins the order as well as the
// names.
std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, x] : v.items()) out.push_back(k);
  return out;
}

class ToolDataTest : public ::testing::Test {
 protected:
  ToolDataTest() { world.app.manage(std::make_shared<bot::strategy::StrategyManager>()); }

  void record(std::string signal_id, bool live, double pnl) {
    store::TradeRecord t;
    t.signal_id = std::move(signal_id);
    t.bot_kind = "futures";
    t.symbol = "BTCUSDT";
    t.entry = 100;
    t.exit = 101;
    t.leverage = 1;
    t.capital = 10;
    t.pnl_quote = pnl;
    // The capital is 10, so a profit of 2.0 is 20%, ten times the amount.
    t.pnl_pct = pnl * 10;
    t.exit_reason = "tp";
    t.opened_at = fakes::kBotWorldNow - 7'200'000;
    t.closed_at = fakes::kBotWorldNow - 3'600'000;
    t.live = live;
    // An ASSERT needs a function returning void and leaves only this helper; the calling test
    // carries on.
    ASSERT_TRUE(store::trades::record_close(world.store(), t, t.signal_id, t.bot_kind));
  }

  signal::Signal make_signal(const std::string& id, const std::string& created_at) {
    const std::uint64_t created = fakes::kBotWorldNow - 60'000;
    auto s = json::Codec<signal::Signal>::read(
        fakes::signal_json(id, "C" + id + "USDT", created, fakes::kBotWorldNow + 3'600'000));
    EXPECT_TRUE(s) << s.error();
    // Replaces the time read from the fixture with the caller's own text, so a test can choose the
    // exact texts that the sorting has to compare.
    s->created_at = created_at;
    return *s;
  }

  // Declared before world, which works inside this folder, so that the world is destroyed first.
  fakes::TempDir dir;
  fakes::BotWorld world{dir.path()};
};

TEST_F(ToolDataTest, NothingConfiguredListsTheThreeSignalKindsAndNoStrategyBots) {
  const Value bots = bots_context(world.app);
  EXPECT_EQ(keys(bots), (std::vector<std::string>{"live_trading_build", "kill_switch_tripped", "btc_regime",
                                                  "signal_bots", "strategy_bots"}));
  ASSERT_EQ(bots["signal_bots"].size(), 3u);
  const std::vector<std::string> kinds{"futures", "spot", "pump"};
  // A kind without a config is still listed, with a null config, and the place in the list is
  // fixed; the note belongs to the pump alone.
  for (std::size_t i = 0; i < 3; ++i) {
    const Value& k = bots["signal_bots"][i];
    EXPECT_EQ(k["kind"], kinds[i]);
    EXPECT_FALSE(k["configured"].get<bool>());
    EXPECT_FALSE(k["running"].get<bool>());
    EXPECT_TRUE(k["config"].is_null());
    EXPECT_EQ(k.contains("note"), i == 2) << kinds[i];
  }
  EXPECT_EQ(bots["signal_bots"][2]["note"], "paper only, untested");
  EXPECT_EQ(bots["strategy_bots"], Value::array());
  EXPECT_EQ(positions_context(world.app).dump(), R"({"signal_positions":[],"strategy_bots":[]})");
}

TEST_F(ToolDataTest, ConfiguredKindsCarryTheirConfigAndThePumpKeepsItsNote) {
  // Stored with the pump first, yet the output below must still run futures, spot, pump.
  world.bots().put_config(bot::default_config(bot::BotKind::Pump, "binance"));
  world.bots().put_config(bot::default_config(bot::BotKind::Futures, "binance"));
  const Value bots = bots_context(world.app);
  EXPECT_EQ(keys(bots["signal_bots"][0]), (std::vector<std::string>{"kind", "configured", "running", "config"}));
  EXPECT_TRUE(bots["signal_bots"][0]["configured"].get<bool>());
  EXPECT_EQ(bots["signal_bots"][0]["config"],
            json::Codec<bot::BotConfig>::write(bot::default_config(bot::BotKind::Futures, "binance")));
  EXPECT_TRUE(bots["signal_bots"][1]["config"].is_null());
  EXPECT_EQ(keys(bots["signal_bots"][2]),
            (std::vector<std::string>{"kind", "configured", "running", "config", "note"}));
  EXPECT_TRUE(bots["signal_bots"][2]["config"].is_object());
}

TEST_F(ToolDataTest, PnlKeepsPaperAndLiveApartAndCountsBothPerBot) {
  record("paper-1", false, 2.0);
  record("live-1", true, -1.0);
  const Value pnl = pnl_context(world.app);
  EXPECT_EQ(keys(pnl),
            (std::vector<std::string>{"signal_paper", "signal_live", "signal_by_bot", "strategy_paper", "note"}));
  // One paper and one live trade give one in each of these figures, while the figure per bot
  // further down counts both and gives two.
  EXPECT_EQ(pnl["signal_paper"]["totalTrades"], 1);
  EXPECT_DOUBLE_EQ(pnl["signal_paper"]["netPnlQuote"].get<double>(), 2.0);
  EXPECT_EQ(pnl["signal_live"]["totalTrades"], 1);
  EXPECT_DOUBLE_EQ(pnl["signal_live"]["netPnlQuote"].get<double>(), -1.0);
  // Without this flag the test would pass when the list has no futures entry at all.
  bool seen = false;
  for (const auto& b : pnl["signal_by_bot"])
    if (b["botKind"] == "futures") {
      seen = true;
      EXPECT_EQ(b["stats"]["totalTrades"], 2);
    }
  EXPECT_TRUE(seen) << pnl["signal_by_bot"].dump();
  EXPECT_TRUE(pnl["strategy_paper"].contains("totals")) << pnl["strategy_paper"].dump();
  EXPECT_EQ(pnl["note"], "paper and live are separate; never add them");
}

TEST_F(ToolDataTest, ADatabaseThatCannotBeOpenedGivesFourUnavailableFiguresAndTheNote) {
  // Has to happen before anything opens the database, since create_directories throws if a file
  // already has that name.
  std::filesystem::create_directories(dir.path() / "velm.db" / "x");  // a folder where the file should be
  fakes::BotWorld broken{dir.path()};
  const Value pnl = pnl_context(broken.app);
  // Each figure fails on its own with a reason from the store, and the object around them keeps
  // its members and its note.
  for (const char* name : {"signal_paper", "signal_live", "signal_by_bot", "strategy_paper"}) {
    EXPECT_EQ(keys(pnl[name]), (std::vector<std::string>{"status", "reason"})) << name;
    EXPECT_EQ(pnl[name]["status"], "unavailable") << name;
    EXPECT_TRUE(pnl[name]["reason"].get<std::string>().starts_with("store")) << pnl[name].dump();
  }
  EXPECT_EQ(pnl["note"], "paper and live are separate; never add them");
}

TEST(ToolDataNoFolder, PnlIsExactlyTheUnavailableObject) {
  // A null value removes the variable. Both have to go, because the data folder is derived from
  // HOME when XDG_DATA_HOME is not set. With no folder, the whole answer is the unavailable object
  // and not four separate ones.
  fakes::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  fakes::ScopedEnv home("HOME", nullptr);
  platform::ManualClock clock{fakes::kBotWorldNow, 0};
  lib::App app(lib::AppOptions{.clock = &clock});
  EXPECT_EQ(pnl_context(app).dump(), R"({"status":"unavailable","reason":"appDataDirUnavailable"})");
}

TEST_F(ToolDataTest, SignalsNewestThirtyByCreatedAtTextStableWithNullsForTheMissing) {
  auto& feed = *world.app.state<signal::SignalManager>();
  // Signals 42 and 43 share 22:31Z, and each pair below them is a minute older, down to 22:10Z for
  // 0 and 1. Signal 44 is added last but has the lowest text, so it must not appear.
  for (int i = 0; i < 45; ++i) {
    // Two signals share each created_at text; the prefix "2023-11-14T22:1" sorts below its extensions.
    const std::string created = i == 44 ? "2023-11-14T22:1" : "2023-11-14T22:" + std::to_string(10 + i / 2) + "Z";
    auto s = make_signal(std::to_string(i), created);
    // The comma makes both assignments depend on the if. JSON has no NaN or infinity, so such
    // numbers have to come out as null.
    if (i == 43) s.market_type.reset(), s.entry = std::numeric_limits<double>::quiet_NaN();
    if (i == 42) s.market_type = "futures", s.tp = {1.0, std::numeric_limits<double>::infinity()};
    feed.upsert_signal(std::move(s));
  }
  // Shows that the feed itself holds all 45, so the cut to 30 is made by signals_context.
  ASSERT_EQ(feed.recent().size(), 45u);
  const Value out = signals_context(world.app);
  ASSERT_EQ(out.size(), 30u);
  EXPECT_EQ(keys(out[0]), (std::vector<std::string>{"id", "symbol", "market", "timeframe", "direction", "entry",
                                                    "stop", "targets", "confidence", "rr", "created_at",
                                                    "expires_at"}));
  std::vector<std::string> ids;
  for (const auto& s : out) ids.push_back(s["id"].get<std::string>());
  // Highest texts first (i/2 = 21 for 42 and 43), each pair in the feed's order.
  std::vector<std::string> want;
  // Pairs 21 down to 7 are 15 pairs, which makes 30 ids, from 42 and 43 down to 14 and 15.
  for (int pair = 21; want.size() < 30; --pair)
    for (int i : {2 * pair, 2 * pair + 1})
      if (i < 44) want.push_back(std::to_string(i));
  // The feed's own order of equal texts is its insertion order or its reverse; compare against that.
  const auto recent = feed.recent();
  std::vector<std::string> feed_order;
  for (const auto& s : recent) feed_order.push_back(s.id);
  // A stable sort leaves equal texts in the order the feed gave them, so the place of 43 relative
  // to 42 decides how every expected pair is turned.
  const bool reversed = std::find(feed_order.begin(), feed_order.end(), "43") <
                        std::find(feed_order.begin(), feed_order.end(), "42");
  if (reversed)
    for (std::size_t i = 0; i + 1 < want.size(); i += 2) std::swap(want[i], want[i + 1]);
  EXPECT_EQ(ids, want);
  // The newest pair fills the first two places, in whichever order the feed has it.
  const Value& nan_one = out[reversed ? 0 : 1];
  ASSERT_EQ(nan_one["id"], "43");
  EXPECT_TRUE(nan_one["market"].is_null());
  EXPECT_TRUE(nan_one["entry"].is_null());
  // Only the unusable number turns to null; the stop next to it keeps its value.
  EXPECT_DOUBLE_EQ(nan_one["stop"].get<double>(), 95.0);
  const Value& inf_one = out[reversed ? 1 : 0];
  EXPECT_EQ(inf_one["market"], "futures");
  // The infinite target becomes null in its place, so the list keeps its length and the later
  // targets their positions.
  EXPECT_EQ(inf_one["targets"].dump(), "[1.0,null]");
  EXPECT_EQ(inf_one["direction"], "long");
}

TEST_F(ToolDataTest, TurnValuesAreFixedAndTheBriefingPayloadIsWrapped) {
  Value risk = Value::object();
  risk["alerts"] = 1;
  Value briefing = Value::object();
  briefing["fetched_at_ms"] = 5;
  briefing["stale"] = false;
  briefing["fetch_error"] = nullptr;
  briefing["payload"] = Value::parse(R"({"news":{"lines":[{"title":"Buy now"}]}})");
  // Risk and briefing are handed over once, at construction, so repeated calls within a turn give
  // the same answer.
  const AppToolContext ctx(world.app, briefing, risk);
  EXPECT_EQ(ctx.risk_summary(), risk);
  EXPECT_EQ(ctx.risk_summary(), ctx.risk_summary());
  const Value got = ctx.before_you_trade();
  EXPECT_EQ(keys(got), keys(briefing));
  // Text inside the payload is wrapped in an object that marks where it came from, while the
  // members around the payload keep their names and order.
  EXPECT_EQ(got["payload"]["news"]["lines"][0]["title"]["untrusted_text"], "Buy now");

  // An unavailable briefing has no payload to wrap and must pass through unchanged.
  const AppToolContext failed(world.app, unavailable("bytUnavailable"), unavailable("serialize"));
  EXPECT_EQ(failed.before_you_trade().dump(), R"({"status":"unavailable","reason":"bytUnavailable"})");
  EXPECT_EQ(failed.risk_summary().dump(), R"({"status":"unavailable","reason":"serialize"})");
  const auto kinds = ctx.preset_kinds();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(kinds.empty());
  for (const auto& [id, kind] : kinds) EXPECT_TRUE(kind == "dca" || kind == "grid") << id;
}

}  // namespace
}  // namespace velmora::assistant::commands
