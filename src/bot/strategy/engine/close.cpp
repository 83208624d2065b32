#include "bot/strategy/engine/close.hpp"

#include <cmath>
#include <mutex>

#include "bot/strategy/driver.hpp"
#include "bot/strategy/engine/persist.hpp"
#include "bot/strategy/engine/step_write.hpp"
#include "exchange/manager.hpp"
#include "lib/app.hpp"

namespace velmora::bot::strategy::engine {
namespace {

bool positive(double p) { return std::isfinite(p) && p > 0.0; }

std::optional<double> close_price(const lib::App& app, const StrategyManager& manager, const StrategyBot& bot,
                                  bool use_mark) {
  const auto& c = bot.config;
  const auto mark = manager.mark(c.market, c.symbol);
  if (use_mark) {
    if (mark && positive(mark->close)) return mark->close;
    return std::nullopt;
  }
  if (auto exchanges = app.state<exchange::ExchangeManager>()) {
    const auto status = exchanges->fetch_status(c.exchange_id, c.symbol);
    const auto& price = c.market == MarketKind::Futures ? status.futures_price : status.spot_price;
    if (price && positive(*price)) return *price;
  }
  const std::uint64_t now = app.clock().wall_ms();
  if (mark && positive(mark->close) && mark->close_ms > 0 &&
      now - std::min<std::uint64_t>(now, static_cast<std::uint64_t>(mark->close_ms)) <= kCloseMarkMaxAgeMs)
    return mark->close;
  return std::nullopt;
}

void drop_queued(const lib::App& app, StrategyManager& manager, std::string_view id) {
  if (manager.take_pending_close(id)) persist_pending_closes(app);
}

}  // namespace

Result<CloseOutcome> close_cycle_now(const lib::App& app, StrategyManager& manager, std::string_view bot_id,
                                     ExitReason reason, bool use_mark) {
  const auto snapshot = manager.bot_snapshot(bot_id);
  if (!snapshot) return fail("botUnknown");
  if (!manager.has_open_cycle(bot_id)) {
    drop_queued(app, manager, bot_id);
    return CloseOutcome::NotClosed;
  }
  // The exchange is asked while no manager lock is held.
  const auto price = close_price(app, manager, *snapshot, use_mark);
  if (!price) {
    manager.push_note(bot_id, snapshot->config.symbol, "priceUnavailable", std::nullopt, app.clock().wall_ms());
    return fail("priceUnavailable");
  }
  auto taken = manager.take_cycle(bot_id);
  if (!taken) return fail("botUnknown");
  OpenOrders orders = taken->orders.value_or(OpenOrders{});
  const std::uint64_t now = app.clock().wall_ms();
  auto closed = close_cycle(taken->bot, taken->cycle, *price, now, reason);
  if (!closed) {
    manager.put_cycle(std::move(taken->bot), std::move(taken->cycle), std::move(orders));
    return CloseOutcome::NotClosed;
  }
  StepOutput out;
  std::vector<Fill> fills = std::move(closed->core.events);
  closed->core.events.clear();
  out.orders = close_orders(fills);
  out.fills = fill_rows(closed->core.seq, fills);
  out.equity.push_back(
      EquityRow{.ts = now, .equity = taken->bot.config.budget + taken->bot.realized_quote, .margin = 0, .reserved = 0});
  out.closed_cycles.push_back(std::move(*closed));
  persist_cycle(app, taken->bot, orders, std::nullopt, std::move(out));
  const std::string symbol = taken->bot.config.symbol;
  manager.put_cycle(std::move(taken->bot), std::nullopt, std::move(orders));
  drop_queued(app, manager, bot_id);
  manager.push_note(bot_id, symbol, "cycleClosed", std::string(exit_reason_name(reason)), now);
  return CloseOutcome::Closed;
}

CloseCounts close_or_queue(const lib::App& app, StrategyManager& manager, const std::vector<std::string>& ids,
                           ExitReason reason, bool use_mark) {
  CloseCounts counts;
  for (const auto& id : ids) {
    auto r = close_cycle_now(app, manager, id, reason, use_mark);
    if (!r) {
      manager.queue_pending_close(id, reason);
      persist_pending_closes(app);
      ++counts.queued;
    } else if (*r == CloseOutcome::Closed) {
      ++counts.closed;
    }
  }
  return counts;
}

ExitReason stop_reason(std::string_view text) {
  if (text == "portfolioDd") return ExitReason::PortfolioDd;
  if (text == "remoteKill") return ExitReason::RemoteKill;
  if (text == "dailyStop") return ExitReason::DailyStop;
  return ExitReason::Manual;
}

CloseCounts stop_all(const lib::App& app, std::string_view reason_text) {
  auto manager = app.state<StrategyManager>();
  if (!manager) return {};
  std::lock_guard op(manager->op_lock());
  const ExitReason reason = stop_reason(reason_text);
  for (const auto& stopped : manager->stop_all(false)) persist_bot(app, stopped);
  return close_or_queue(app, *manager, bot_ids(manager->list_bots()), reason, false);
}

std::vector<std::string> bot_ids(const std::vector<StrategyBot>& bots) {
  std::vector<std::string> out;
  out.reserve(bots.size());
  for (const auto& b : bots) out.push_back(b.id);
  return out;
}

}  // namespace velmora::bot::strategy::engine
