// Pine actions with scripted trade operations on the real store and book: the claim of a bar, the decision, the
// close and open paths, the row, the event and the live notices; then the sweep of pending live entries.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bot/engine/alert_entry.hpp"
#include "bot/engine/journal.hpp"
#include "bot/pinebot/apply.hpp"
#include "bot/pinebot/manager.hpp"
#include "fakes/bot_world.hpp"
#include "json/text.hpp"
#include "store/pine.hpp"

namespace velmora::bot::pinebot::act {
namespace {
using engine::OpenPosition;
using engine::user_entry::AlertEntryRefused;

constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kClose = 472'223 * kHour;

struct ActWorld {
  fakes::TempDir dir;
  platform::ManualClock clock{kClose + 6'000, 0};
  std::vector<std::string> events;  // the payloads of "pine:result"
  lib::App app{lib::AppOptions{
      .data_dir = dir.path(),
      .events = [this](std::string_view name, const json::Value& v) {
        EXPECT_EQ(name, "pine:result");
        events.push_back(json::to_text(v));
      },
      .clock = &clock,
      .credentials = std::make_shared<platform::MemoryCredentialStore>()}};
  std::shared_ptr<PineManager> manager = std::make_shared<PineManager>();
  BotConfig config = fakes::paper_config(BotKind::Pine);
  TradeOps ops;

  // Scripted exchange and entry.
  double price = 100.0;
  std::optional<exchange::SymbolRules> rules;
  std::set<std::string> live_use;
  std::optional<std::string> close_error;
  std::optional<AlertEntryRefused> refuse;
  bool dir_gone = false;
  bool dir_goes_at_entry = false;
  std::vector<std::pair<std::string, std::string>> closes;  // id, reason
  std::vector<TradeRequest> entries;
  std::vector<engine::user_entry::AlertLevels> entry_levels;
  std::vector<std::string> notices;
  engine::user_entry::LateFillOutcome adoption = engine::user_entry::LateFillUnconfirmed{};
  std::vector<std::uint64_t> adopt_ages;

  ActWorld() {
    app.manage(std::make_shared<store::StoreManager>(dir.path()));
    app.manage(std::make_shared<BotManager>(&clock));
    app.manage(std::make_shared<risk::RiskManager>(fakes::BotWorld::roomy()));
    app.manage(manager);
    config.pine->name = "Pine";
    config.pine->script_hash = "h1";
    config.max_positions = 5;
    ops.close = [this](lib::App&, std::string_view id, std::string_view reason) -> Status {
      closes.emplace_back(id, reason);
      if (close_error) return fail(*close_error);
      bots().remove_position(id, BotKind::Pine);
      return {};
    };
    ops.entry = [this](lib::App&, const TradeRequest& r, const engine::user_entry::AlertLevels& levels,
                       std::string_view key) -> engine::user_entry::AlertEntryResult {
      entries.push_back(r);
      entry_levels.push_back(levels);
      if (dir_goes_at_entry) dir_gone = true;
      OpenPosition p = fakes::open_position(bot::commands::alert_position_id(BotKind::Pine, key), BotKind::Pine, r.symbol,
                                            r.mode == TradeMode::Live);
      p.direction = r.direction;
      p.entry = r.direction == Direction::Long ? 101 : 99;
      p.qty = 0.5;
      if (refuse) {
        AlertEntryRefused out = *refuse;
        if (out.entry_sent) out.planned = p;
        return std::unexpected(out);
      }
      bots().push_position(p);
      return engine::user_entry::AlertEntryOpened{.position = p, .requested_qty = 0.49};
    };
    ops.price = [this](lib::App&, std::string_view, std::string_view) { return std::optional(price); };
    ops.rules = [this](lib::App&, std::string_view) -> Result<exchange::SymbolRules> {
      if (!rules) return fail("no rules");
      return *rules;
    };
    ops.live_use = [this](const lib::App&, std::string_view s) { return live_use.contains(std::string(s)); };
    ops.adopt = [this](lib::App&, const OpenPosition&, const Level&, const Level&, std::uint64_t age) {
      adopt_ages.push_back(age);
      return adoption;
    };
    ops.notify = [this](lib::App&, std::string_view text) { notices.emplace_back(text); };
    ops.data_dir = [this](const lib::App& a) -> Result<std::filesystem::path> {
      if (dir_gone) return fail("appDataDirUnavailable");
      return a.data_dir();
    };
  }

  BotManager& bots() { return *app.state<BotManager>(); }
  store::StoreManager& store() { return *app.state<store::StoreManager>(); }
  void live() {
    config.mode = TradeMode::Live;
    config.live = true;
  }
  void hold(const std::string& id, BotKind kind, Direction d, std::string symbol = "BTCUSDT") {
    OpenPosition p = fakes::open_position(id, kind, std::move(symbol), config.mode == TradeMode::Live);
    p.direction = d;
    bots().push_position(p);
  }

  void act(std::vector<PineAction> actions, std::uint64_t bar_close = kClose, std::string symbol = "BTCUSDT",
           pine::RunOutcome run = {}) {
    std::vector<std::string> fired;
    std::map<std::string, PineAction> table;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      fired.push_back("alert#" + std::to_string(i));
      table.emplace(fired.back(), actions[i]);
    }
    run.fired = fired;
    const ResolvedTriggers resolved = map_triggers(table, fired);
    const pine::PineBar bar{.t = bar_close - kHour, .c = 100};
    apply_action(app, *manager, {config, *config.pine, symbol, run, resolved, bar_close, bar}, ops);
  }

  // The newest row's body.
  PineResult row() {
    const auto bodies = store::pine::recent_actions(store(), 1);
    EXPECT_TRUE(bodies && bodies->size() == 1);
    return json::read_text<PineResult>(bodies->at(0)).value();
  }
  std::uint32_t counted() { return store::pine::count_since(store(), 0).value(); }
  std::vector<store::pine::PendingRow> pending() { return store::pine::pending_actions(store()).value(); }
};

std::string key(std::uint64_t bar_close = kClose) { return action_key("h1", "BTCUSDT", bar_close); }

TEST(PineAction, APaperBuyOpensOnceForItsBarAcrossCallsAndSendsNoNotice) {
  ActWorld w;
  w.act({PineAction::Buy});
  PineResult r = w.row();
  EXPECT_EQ(r.outcome, "opened");
  EXPECT_EQ(r.key, key());
  EXPECT_EQ(r.mode, "paper");
  EXPECT_EQ(r.side, Direction::Long);
  ASSERT_TRUE(r.position_id);
  EXPECT_EQ(r.position_id->size(), 36u);
  EXPECT_TRUE(r.position_id->starts_with("manual-pine-"));
  EXPECT_EQ(r.requested_qty, 0.49);
  EXPECT_EQ(r.filled_qty, 0.5);
  EXPECT_EQ(r.fill_price, 101);
  EXPECT_DOUBLE_EQ(r.slippage_pct.value(), 1.0);
  EXPECT_EQ(r.stop_pct, 2);
  EXPECT_EQ(r.target_pct, 4);
  EXPECT_EQ(r.triggers, (std::vector<FiredTrigger>{{"alert#0", "", PineAction::Buy}}));
  EXPECT_EQ(w.counted(), 1u);
  EXPECT_EQ(w.events, std::vector<std::string>{"\"" + key() + "\""});
  EXPECT_TRUE(w.notices.empty());
  // The request: the size, absolute levels from the current price, percentage levels for the entry.
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].kind, BotKind::Pine);
  EXPECT_EQ(w.entries[0].notional_usdt, 50);
  EXPECT_DOUBLE_EQ(w.entries[0].take_profit, 104);
  EXPECT_DOUBLE_EQ(w.entries[0].stop_loss, 98);
  EXPECT_EQ(w.entry_levels[0].tp, (Level{LevelKind::Pct, 4}));
  EXPECT_EQ(w.entry_levels[0].sl, (Level{LevelKind::Pct, 2}));

  // The same bar again, after the position was closed elsewhere: nothing at all.
  w.bots().remove_position(*r.position_id, BotKind::Pine);
  w.act({PineAction::Buy});
  EXPECT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.row(), r);
}

TEST(PineAction, ThePositionIdDependsOnTheKeyAlone) {
  const std::string a = bot::commands::alert_position_id(BotKind::Pine, key(kClose));
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 12), std::string::npos);
  EXPECT_EQ(a, bot::commands::alert_position_id(BotKind::Pine, key(kClose)));
  EXPECT_NE(a, bot::commands::alert_position_id(BotKind::Pine, key(kClose + kHour)));
}

struct Case {
  const char* name;
  std::vector<PineAction> fired;
  std::optional<Direction> holding;  // the Pine position "old" on the symbol
  std::string outcome;
  bool counted = false;
  bool opens = false;   // the entry was asked
  bool closes = false;  // the old position was closed
  std::optional<std::string> note;
  std::optional<Direction> side;
};

TEST(PineAction, TheDecisionAppliedToThePosition) {
  using enum PineAction;
  const std::vector<Case> cases{
      {"buy, sell and close while long", {Buy, Sell, Close}, Direction::Long, "closed", false, false, true,
       "pineConflict", std::nullopt},
      {"buy and sell while flat", {Buy, Sell}, std::nullopt, "pineConflict"},
      {"buy while long", {Buy}, Direction::Long, "pineAlreadyOpen"},
      {"sell while short", {Sell}, Direction::Short, "pineAlreadyOpen"},
      {"buy while short", {Buy}, Direction::Short, "flipped", true, true, true, std::nullopt, Direction::Long},
      {"sell while long", {Sell}, Direction::Long, "flipped", true, true, true, std::nullopt, Direction::Short},
      {"buy and close while long", {Buy, Close}, Direction::Long, "opened", true, true, true, std::nullopt,
       Direction::Long},
      {"close while long", {Close}, Direction::Long, "closed", false, false, true},
      {"close while flat", {Close}, std::nullopt, "pineNothingToClose"},
      {"sell while flat", {Sell}, std::nullopt, "opened", true, true, false, std::nullopt, Direction::Short},
  };
  for (const auto& c : cases) {
    ActWorld w;
    if (c.holding) w.hold("old", BotKind::Pine, *c.holding, "btcusdt");
    w.act(c.fired);
    const PineResult r = w.row();
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_EQ(w.counted(), c.counted ? 1u : 0u) << c.name;
    EXPECT_EQ(w.entries.size(), c.opens ? 1u : 0u) << c.name;
    using Closes = std::vector<std::pair<std::string, std::string>>;
    const Closes closes = c.closes ? Closes{{"old", "trigger"}} : Closes{};
    EXPECT_EQ(w.closes, closes) << c.name;
    EXPECT_EQ(r.note, c.note) << c.name;
    EXPECT_EQ(r.side, c.side) << c.name;
    if (c.opens) {
      EXPECT_EQ(r.position_id, bot::commands::alert_position_id(BotKind::Pine, key())) << c.name;
    } else if (c.closes) {
      EXPECT_EQ(r.position_id, "old") << c.name;
    }
    EXPECT_EQ(w.events.size(), 1u) << c.name;
  }
}

TEST(PineAction, AFlipStopsAtAFailedCloseAndWrapsARefusedOpenButNotAPendingOne) {
  {
    ActWorld w;
    w.hold("old", BotKind::Pine, Direction::Short);
    w.close_error = "closeNotConfirmed";
    w.act({PineAction::Buy});
    EXPECT_EQ(w.row().outcome, "pineFlipCloseFailed|closeNotConfirmed");
    EXPECT_TRUE(w.entries.empty());
  }
  {
    ActWorld w;
    w.close_error = "positionNotFound";
    w.hold("old", BotKind::Pine, Direction::Short);
    w.act({PineAction::Close});
    EXPECT_EQ(w.row().outcome, "positionNotFound");
  }
  {
    ActWorld w;
    w.hold("old", BotKind::Pine, Direction::Short);
    for (int i = 0; i < 20; ++i) {
      const std::string k = "earlier" + std::to_string(i);
      ASSERT_TRUE(store::pine::record_action(w.store(), {.key = k, .script_hash = "h0", .symbol = "X",
                                                         .bar_close_ms = 1, .created_ms = kClose, .body = "{}"}));
      ASSERT_TRUE(store::pine::update_action(w.store(), k, "{}", true, std::nullopt));
    }
    w.act({PineAction::Buy});
    EXPECT_EQ(w.row().outcome, "pineFlipOpenRefused|pineDailyOpensFull|20");
    EXPECT_TRUE(w.entries.empty());
    EXPECT_FALSE(w.bots().has_position("old", BotKind::Pine));
  }
  {
    ActWorld w;
    w.live();
    w.hold("old", BotKind::Pine, Direction::Short);
    w.refuse = AlertEntryRefused{.code = "liveOrderUnconfirmed", .planned = std::nullopt, .entry_sent = true};
    w.act({PineAction::Buy});
    const PineResult r = w.row();
    EXPECT_EQ(r.outcome, "livePending|liveOrderUnconfirmed");
    EXPECT_EQ(w.counted(), 1u);
    EXPECT_EQ(r.position_id, bot::commands::alert_position_id(BotKind::Pine, key()));
    EXPECT_EQ(r.requested_qty, 0.5);
    const auto rows = w.pending();
    ASSERT_EQ(rows.size(), 1u);
    const auto p = json::read_text<PinePending>(rows[0].pending).value();
    EXPECT_EQ(p.planned.signal_id, r.position_id);
    EXPECT_EQ(p.tp, (Level{LevelKind::Pct, 4}));
    EXPECT_EQ(p.sl, (Level{LevelKind::Pct, 2}));
    EXPECT_EQ(p.sent_at, kClose + 6'000);
    EXPECT_EQ(w.notices, std::vector<std::string>{
                             "Pine bot action not executed: buy BTCUSDT 1h (Pine) \u00b7 livePending|liveOrderUnconfirmed"});
  }
  {
    ActWorld w;
    w.hold("old", BotKind::Pine, Direction::Short);
    w.refuse = AlertEntryRefused{.code = "pineAlreadyOpen", .planned = std::nullopt, .entry_sent = false};
    w.act({PineAction::Buy});
    EXPECT_EQ(w.row().outcome, "pineFlipOpenRefused|pineAlreadyOpen");
    EXPECT_EQ(w.counted(), 0u);
  }
}

struct OpenCase {
  const char* name;
  bool live = false;
  std::optional<BotKind> other;  // another bot's position on the symbol
  bool strategy = false;
  std::string exchange = "binance";
  double price = 100;
  std::optional<exchange::SymbolRules> rules;
  bool no_stop = false;
  std::string outcome;
};

TEST(PineAction, TheOpenChecksInTheirOrder) {
  const exchange::SymbolRules big{.step_size = 1, .min_qty = 1, .min_notional = 5};
  const std::vector<OpenCase> cases{
      {"live, futures bot on the symbol", true, BotKind::Futures, false, "binance", 100, {}, false,
       "pineSymbolHeldBy|futures"},
      {"live, TradingView bot on the symbol", true, BotKind::TradingView, false, "binance", 100, {}, false, "opened"},
      {"live, a live strategy on the symbol", true, std::nullopt, true, "binance", 100, {}, false,
       "pineSymbolHeldBy|strategy"},
      {"paper skips both", false, BotKind::Futures, true, "binance", 100, {}, false, "opened"},
      {"live without a stop setting", true, std::nullopt, false, "binance", 100, {}, true, "pineLiveStopRequired"},
      {"no price", false, std::nullopt, false, "binance", 0, {}, false, "priceUnavailable"},
      {"price moved", false, std::nullopt, false, "binance", 101, {}, false, "pinePriceMoved|1.00%"},
      {"below the minimum", false, std::nullopt, false, "binance", 100, big, false,
       "pineBelowSymbolMinimum|BTCUSDT|100.00|50.00|50.00"},
      {"another exchange skips the minimum", false, std::nullopt, false, "bybit", 100, big, false, "opened"},
  };
  for (const auto& c : cases) {
    ActWorld w;
    if (c.live) w.live();
    w.config.exchange_id = c.exchange;
    if (c.other) w.hold("other", *c.other, Direction::Long, "btcUSDT");
    if (c.strategy) w.live_use.insert("BTCUSDT");
    w.price = c.price;
    w.rules = c.rules;
    if (c.no_stop) w.config.pine->stop_pct.reset();
    w.act({PineAction::Buy});
    EXPECT_EQ(w.row().outcome, c.outcome) << c.name;
    EXPECT_EQ(w.entries.size(), c.outcome == "opened" ? 1u : 0u) << c.name;
    EXPECT_EQ(w.notices.size(), c.live ? 1u : 0u) << c.name;
  }
}

TEST(PineAction, AStaleBarStillRecordsItsTriggers) {
  ActWorld w;
  w.clock.set_wall(kClose + 61'000);
  w.act({PineAction::Buy, PineAction::Close});
  const PineResult r = w.row();
  EXPECT_EQ(r.outcome, "pineStale");
  EXPECT_EQ(r.triggers.size(), 2u);
  EXPECT_EQ(r.bar_time, kClose - kHour);
  EXPECT_EQ(r.bar_close, 100);
  EXPECT_EQ(r.side, std::nullopt);
}

TEST(PineAction, WithoutTheDataFolder) {
  {
    ActWorld w;
    w.dir_gone = true;
    w.act({PineAction::Buy});
    EXPECT_EQ(w.manager->symbol_state("BTCUSDT").last_note, "appDataDirUnavailable");
    EXPECT_TRUE(w.events.empty());
    EXPECT_TRUE(store::pine::recent_actions(w.store(), 5)->empty());
  }
  {
    ActWorld w;
    w.dir_goes_at_entry = true;
    w.act({PineAction::Buy});
    EXPECT_EQ(w.row().outcome, "pineRunning");
    EXPECT_EQ(w.counted(), 0u);
    const auto skips = w.bots().recent_skips();
    ASSERT_FALSE(skips.empty());
    EXPECT_EQ(skips.back().reason, "storeWriteFailed");
    EXPECT_EQ(skips.back().detail, "appDataDirUnavailable");
    EXPECT_EQ(w.events, std::vector<std::string>{"\"" + key() + "\""});
  }
}

// A live long (or short) left pending at the claim's time.
void leave_pending(ActWorld& w, PineAction side = PineAction::Buy) {
  w.live();
  w.refuse = AlertEntryRefused{.code = "liveOrderUnconfirmed", .planned = std::nullopt, .entry_sent = true};
  w.act({side});
  ASSERT_EQ(w.pending().size(), 1u);
  w.notices.clear();
  w.events.clear();
}

TEST(PineSweep, RunsAtMostEveryTenSecondsAndGivesUpAfterAnHour) {
  ActWorld w;
  leave_pending(w);
  const std::uint64_t sent = w.clock.wall_ms();
  w.clock.set_wall(sent + 59 * 60'000);
  pending::sweep(w.app, *w.manager, w.ops);
  w.clock.advance(4'000);
  pending::sweep(w.app, *w.manager, w.ops);
  EXPECT_EQ(w.adopt_ages, std::vector<std::uint64_t>{59 * 60'000});
  EXPECT_EQ(w.pending().size(), 1u);
  EXPECT_TRUE(w.events.empty());
  w.clock.set_wall(sent + 60 * 60'000);
  pending::sweep(w.app, *w.manager, w.ops);
  EXPECT_EQ(w.adopt_ages.size(), 2u);
  EXPECT_TRUE(w.pending().empty());
  const PineResult r = w.row();
  EXPECT_EQ(r.outcome, "liveOrderUnconfirmed");
  EXPECT_EQ(r.handled_at, sent + 60 * 60'000);
  EXPECT_EQ(w.counted(), 1u);
  EXPECT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.notices,
            std::vector<std::string>{"Pine bot action not executed: buy BTCUSDT 1h (Pine) \u00b7 liveOrderUnconfirmed"});
  // Resolved rows are not met again.
  w.clock.advance(10'000);
  pending::sweep(w.app, *w.manager, w.ops);
  EXPECT_EQ(w.adopt_ages.size(), 2u);
}

TEST(PineSweep, AnAdoptedShortAndAFailedOrderAndAnUnreadableRow) {
  ActWorld w;
  leave_pending(w, PineAction::Sell);
  // Readable, but with a quantity no order can carry.
  json::Value negative = json::Value::parse(w.pending()[0].pending);
  negative["planned"]["qty"] = -0.5;
  ASSERT_TRUE(store::pine::record_action(w.store(), {.key = "broken", .script_hash = "h1", .symbol = "ETHUSDT",
                                                     .bar_close_ms = kClose, .created_ms = kClose, .body = "{}"}));
  ASSERT_TRUE(store::pine::update_action(w.store(), "broken", "{}", true, std::string_view("not json")));
  ASSERT_TRUE(store::pine::record_action(w.store(), {.key = "negative", .script_hash = "h2", .symbol = "BTCUSDT",
                                                     .bar_close_ms = kClose, .created_ms = kClose, .body = "{}"}));
  ASSERT_TRUE(store::pine::update_action(w.store(), "negative", "{}", true, std::string_view(negative.dump())));
  pending::note_unusable(w.app);
  std::vector<std::string> notes;
  for (const auto& r : w.bots().recent_skips())
    if (r.reason == "storedStateSetAside") notes.push_back(r.detail.value_or(""));
  EXPECT_EQ(notes, (std::vector<std::string>{"pine action broken", "pine action negative"}));

  w.adoption = engine::user_entry::LateFillFilled{.order_id = 7, .avg_price = 101, .qty = 0.4};
  pending::sweep(w.app, *w.manager, w.ops);
  EXPECT_EQ(w.adopt_ages, std::vector<std::uint64_t>{0});
  const auto left = w.pending();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].key, "broken");
  EXPECT_EQ(left[1].key, "negative");
  const auto bodies = store::pine::recent_actions(w.store(), 5).value();
  const auto adopted = std::ranges::find_if(bodies, [](const std::string& b) { return b.contains("opened"); });
  ASSERT_NE(adopted, bodies.end());
  const PineResult r = json::read_text<PineResult>(*adopted).value();
  EXPECT_EQ(r.outcome, "opened");
  EXPECT_EQ(r.filled_qty, 0.4);
  EXPECT_EQ(r.requested_qty, 0.5);
  EXPECT_EQ(r.fill_price, 101);
  EXPECT_DOUBLE_EQ(r.slippage_pct.value(), -1.0);
  EXPECT_EQ(w.notices, std::vector<std::string>{"Pine LIVE open: sell BTCUSDT 0.4 at 101 (Pine)"});

  ActWorld f;
  leave_pending(f);
  f.adoption = engine::user_entry::LateFillFailed{};
  pending::sweep(f.app, *f.manager, f.ops);
  EXPECT_EQ(f.row().outcome, "liveOrderFailed");
  EXPECT_TRUE(f.pending().empty());
}

TEST(PineSweep, APendingActionOwnsItsEntryAndTakesItOutOfTheJournalOnceSettled) {
  ActWorld w;
  leave_pending(w);
  const auto planned = json::read_text<PinePending>(w.pending()[0].pending).value().planned;
  ASSERT_TRUE(engine::journal::file(w.app, {planned, {}, {}, w.clock.wall_ms()}));
  EXPECT_TRUE(engine::user_entry::pending_with_caller(w.app, planned.signal_id, BotKind::Pine));
  EXPECT_FALSE(engine::user_entry::pending_with_caller(w.app, "other", BotKind::Pine));

  // An hour on, the fill is on the exchange and could not be protected or closed: not given up.
  w.clock.advance(60 * 60'000);
  w.adoption = engine::user_entry::LateFillUnconfirmed{.filled = true};
  pending::sweep(w.app, *w.manager, w.ops);
  EXPECT_EQ(w.pending().size(), 1u);
  EXPECT_EQ(engine::journal::entries(w.app).size(), 1u);

  w.clock.advance(10'000);
  w.adoption = engine::user_entry::LateFillFailed{};
  pending::sweep(w.app, *w.manager, w.ops);
  EXPECT_EQ(w.row().outcome, "liveOrderFailed");
  EXPECT_TRUE(w.pending().empty());
  EXPECT_TRUE(engine::journal::entries(w.app).empty());
  EXPECT_FALSE(engine::user_entry::pending_with_caller(w.app, planned.signal_id, BotKind::Pine));
}

}  // namespace
}  // namespace velmora::bot::pinebot::act
