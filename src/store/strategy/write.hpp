#pragma once
// The writing side of the strategy tables: the step write (bot row, cycles, orders, fills and equity in one
// transaction), the bot row alone, bar cursors and the thinning of old equity samples. Failures other than the
// frame's opening codes are the database's own message text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/strategy/manager.hpp"
#include "platform/clock.hpp"
#include "store/store.hpp"
#include "store/strategy/rows.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::store::strategy {

using bot::strategy::StrategyBot;

struct StrategyStepWrite {
  StrategyBot bot;
  std::vector<CycleState> cycles;                              // open or closed
  std::vector<std::pair<std::uint32_t, PlannedOrder>> orders;  // (cycle seq, order)
  std::vector<std::pair<std::uint32_t, bot::strategy::Fill>> fills;
  std::vector<EquityRow> equity;
  std::string config_json;  // the configuration's text when the caller has it already; empty: encoded here
};

struct CursorWrite {
  std::string exchange_id;
  bot::strategy::MarketKind market = bot::strategy::MarketKind::Futures;
  std::string symbol;
  std::int64_t last_close_ms = 0;
  double last_close = 0.0;
};

inline constexpr std::int64_t kEquityKeepMs = 604'800'000;  // seven days
inline constexpr std::int64_t kHourMs = 3'600'000;

// The bot's row; on a known id kind, exchange_id, paper and created_at keep their first values.
Status upsert_bot(Connection& c, const StrategyBot& bot, std::int64_t updated_at);
Status upsert_cursor(Connection& c, std::string_view exchange_id, std::string_view market, std::string_view symbol,
                     std::int64_t last_close_ms, double last_close);
// Keeps, among the samples before the cut-off, the newest of each bot and clock hour; the number deleted.
Result<std::uint64_t> thin_equity_rows(Connection& c, std::int64_t cutoff);
// The runtime_json text: five members in their fixed order, non-finite numbers as null.
std::string runtime_json(const bot::strategy::Runtime& runtime);

// One transaction; a failure anywhere leaves no row of the step, the bot row included.
Status persist_step(StoreManager& store, const platform::Clock& clock, const StrategyStepWrite& step);
// The step writes of one engine tick and its bar cursors in one transaction, each step under its own savepoint:
// a step that fails leaves no row of its own and the others' rows in place. The status of each step in order,
// or the error that ended the transaction (then nothing was written). A cursor that fails is passed over.
Result<std::vector<Status>> persist_steps(StoreManager& store, const platform::Clock& clock,
                                          std::span<const StrategyStepWrite> steps,
                                          std::span<const CursorWrite> cursors);
Status save_bot(StoreManager& store, const platform::Clock& clock, const StrategyBot& bot);
Status save_cursor(StoreManager& store, std::string_view exchange_id, bot::strategy::MarketKind market,
                   std::string_view symbol, std::int64_t last_close_ms, double last_close);
Status thin_equity(StoreManager& store, std::uint64_t now_ms);

// Writes the row of a new or imported bot and only then hands the bot to the manager; the two locks are
// never held together. The bot's id, or the error (the manager is then untouched).
Result<std::string> register_bot(const lib::App& app, bot::strategy::StrategyManager& manager, StrategyBot bot,
                                 std::int64_t now_ms);

}  // namespace velmora::store::strategy
