#pragma once
// What one step of a paper strategy bot hands to the store, and the engine's own meta values: the diff of the
// bot's resting orders against its cycle's plan, the step writes of a tick in one transaction, the queue of
// pending closes and the start-of-day equities.
//
// A step write that fails is not lost: its closed cycles, order rows, fills and equity rows wait in memory per bot
// and go ahead of that bot's next write, in the same transaction. Otherwise a cycle closed in memory would stay
// open in the store, come back at the next start and be booked twice.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/driver.hpp"
#include "bot/strategy/manager.hpp"
#include "store/strategy/write.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy::engine {

// The longest client id that is stored and tracked.
inline constexpr std::size_t kMaxClientIdBytes = 36;
inline constexpr const char* kPendingCloseKey = "strategy_pending_close";
inline constexpr const char* kEquityDayPrefix = "strategy_equity_day.";
inline constexpr std::uint64_t kDayMs = 86'400'000;

struct OrderRow {
  std::uint32_t seq = 0;
  PlannedOrder order;
  bool operator==(const OrderRow&) const = default;
};

struct StepOutput {
  std::vector<PlannedOrder> orders;  // reported by the step itself (a close's market orders, already filled)
  std::vector<CycleState> closed_cycles;
  std::vector<CycleFill> fills;
  std::vector<EquityRow> equity;
  bool empty() const { return orders.empty() && closed_cycles.empty() && fills.empty() && equity.empty(); }
};

// The holder of failed writes' rows; registered once at start.
void register_unwritten_steps(lib::App& app);

// The cycle number carried in a client id ("vqab12-7-so1" → 7); 0 when it does not read.
std::uint32_t client_id_seq(std::string_view client_id);

// A new resting order: tracked and returned as open, or none when its client id is too long.
std::optional<OrderRow> order_row(OpenOrders& open, PlannedOrder order);
// Filled, canceled, repriced and new orders; `open` is brought in line with the plan.
std::vector<OrderRow> order_rows(OpenOrders& open, const std::vector<PlannedOrder>& plan,
                                 const std::set<std::string, std::less<>>& filled);
// The diff above over the open cycle's plan and the step's fills (kind fill only), then the step's own orders.
std::vector<OrderRow> cycle_rows(OpenOrders& open, const std::optional<CycleState>& open_cycle,
                                 const std::vector<CycleFill>& fills, const std::vector<PlannedOrder>& extra);

// The market orders of a close, filled, from its fills (ids that are too long are left out).
std::vector<PlannedOrder> close_orders(const std::vector<Fill>& fills);
std::vector<CycleFill> fill_rows(std::uint32_t seq, const std::vector<Fill>& fills);

// Rows of a bot's step write, kept for its next write while they could not be written.
struct StepRows {
  std::vector<CycleState> closed;
  std::vector<OrderRow> orders;
  std::vector<CycleFill> fills;
  std::vector<EquityRow> equity;
};

// The step writes of one engine tick, written together at its end: one transaction, a savepoint per bot. Each
// bot's notes wait for the write, so that a failed write's note comes first as it does for a write of its own.
class TickWrite {
 public:
  // The bot row, the cycles (closed first, then the open one), order rows, fills and equity, behind the rows of
  // the bot's earlier failed writes.
  void add_step(const lib::App& app, const StrategyBot& bot, OpenOrders& open,
                const std::optional<CycleState>& open_cycle, StepOutput step);
  // The bot row alone.
  void add_bot(const lib::App& app, const StrategyBot& bot);
  // Notes of the bot added last, pushed after the write.
  void add_notes(std::vector<DriverNote> notes, std::uint64_t at_ms);
  void add_cursor(store::strategy::CursorWrite cursor);
  // A failed step notes "storeWriteFailed" and keeps its rows for the bot's next write; a failed bot row is
  // noted only. Leaves the batch empty.
  void commit(const lib::App& app);

 private:
  struct Entry {
    std::string bot_id;
    std::string symbol;
    std::optional<StepRows> rows;  // none for the bot row alone
    std::vector<DriverNote> notes;
    std::uint64_t notes_at = 0;
  };
  std::vector<store::strategy::StrategyStepWrite> writes_;
  std::vector<Entry> entries_;
  std::vector<store::strategy::CursorWrite> cursors_;
};

// One step write in a transaction of its own, as TickWrite writes it.
void persist_cycle(const lib::App& app, const StrategyBot& bot, OpenOrders& open,
                   const std::optional<CycleState>& open_cycle, StepOutput step);
// Whether rows of a failed write still wait for this bot.
bool has_unwritten(const lib::App& app, std::string_view bot_id);

// The queue as {"<bot id>":"<reason>"} in id order, "{}" when empty.
std::string pending_closes_text(const std::vector<std::pair<std::string, ExitReason>>& closes);
void persist_pending_closes(const lib::App& app);

// "strategy_equity_day.YYYYMMDD" of the UTC day holding `ms`.
std::string civil_date(std::uint64_t ms);
// Adopts the stored start-of-day equities of the day, else takes them now and stores them.
void roll_day(const lib::App& app, std::uint64_t day_start_ms);
// A stored start-of-day map: a JSON object of numbers, else none.
std::optional<DayEquity> read_day_equity(std::string_view text);

}  // namespace velmora::bot::strategy::engine
