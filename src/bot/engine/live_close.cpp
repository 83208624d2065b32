#include "bot/engine/live_close.hpp"

#include <algorithm>
#include <cmath>

#include "bot/engine/close.hpp"
#include "bot/engine/vault_reset.hpp"
#include "bot/manager.hpp"
#include "exchange/close.hpp"
#include "exchange/manager.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue/adapter.hpp"
#include "exchange/venue/spec.hpp"
#include "json/codec.hpp"
#include "lib/app.hpp"
#include "platform/tasks.hpp"
#include "store/store.hpp"
#include "store/trades.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine::live_close {
namespace {

namespace bh = exchange::providers::binance_http;

std::optional<std::vector<exchange::TradeFill>> binance_fills(exchange::ExchangeManager& manager,
                                                              const vault::ExchangeCredential& credential,
                                                              std::string_view symbol, std::uint64_t start) {
  if (!bh::check_symbol(symbol)) return std::nullopt;
  std::vector<exchange::TradeFill> fills;
  for (const auto& [from, to] : exchange::live_orders::week_windows(start, exchange::live_orders::time_value())) {
    const std::string query = "symbol=" + std::string(symbol) + "&startTime=" + std::to_string(from) +
                              "&endTime=" + std::to_string(to) + "&limit=1000&timestamp=" +
                              std::to_string(exchange::live_orders::time_value());
    const auto reply = bh::signed_request(manager.client(), "GET", "/fapi/v1/userTrades", query, credential);
    if (!reply) return std::nullopt;
    auto page = exchange::live_orders::parse_user_trades(*reply);
    if (!page) return std::nullopt;
    fills.insert(fills.end(), page->begin(), page->end());
  }
  return fills;
}

void note(lib::App& app, std::string_view symbol, std::string_view reason) {
  if (auto bots = app.state<BotManager>()) bots->push_recent(symbol, reason);
}

}  // namespace

ProtectionFate protection_fate(exchange::ExchangeManager& manager, const vault::ExchangeCredential& credential,
                               const OpenPosition& p, std::stop_token stop) {
  const auto fate = [&](std::optional<std::int64_t> id) {
    return id ? exchange::orders::stop_fate(manager, credential, p.symbol, *id, stop)
              : exchange::orders::StopFate::NotFired;
  };
  ProtectionFate out;
  out.stop = fate(p.stop_algo_id);
  out.take = fate(p.tp_algo_id);
  return out;
}

void keep_undecided_since(lib::App& app, const OpenPosition& p, std::optional<std::uint64_t> since) {
  const auto bots = app.state<BotManager>();
  if (!bots) return;
  for (OpenPosition& q : bots->positions()) {
    if (q.signal_id != p.signal_id || q.bot_kind != p.bot_kind) continue;
    if (q.fate_undecided_since == since) return;
    q.fate_undecided_since = since;
    if (bots->replace_position(q)) book::persist_position(app, q);
    return;
  }
}

std::optional<FillSummary> summarize_fills(std::span<const exchange::TradeFill> fills, bool is_long,
                                           std::optional<std::int64_t> entry_order_id) {
  std::vector<exchange::TradeFill> sorted(fills.begin(), fills.end());
  std::ranges::sort(sorted, [](const auto& a, const auto& b) { return std::tie(a.time, a.id) < std::tie(b.time, b.id); });
  const bool entry_sells = !is_long;
  std::optional<std::uint64_t> anchor;
  if (entry_order_id)
    for (const auto& f : sorted)
      if (f.order_id == *entry_order_id && (!anchor || f.time < *anchor)) anchor = f.time;
  if (!anchor)
    for (const auto& f : sorted)
      if (f.is_sell == entry_sells) {
        anchor = f.time;
        break;
      }
  if (!anchor) return std::nullopt;
  FillSummary s;
  double entry_quote = 0.0, exit_quote = 0.0;
  for (const auto& f : sorted) {
    if (f.time < *anchor) continue;
    const bool is_entry = f.is_sell == entry_sells;
    if (s.entry_qty <= 0.0 && !is_entry) continue;
    if (is_entry) {
      if (s.exit_qty > 0.0) break;  // a later position on the symbol
      s.entry_qty += f.qty;
      entry_quote += f.price * f.qty;
    } else {
      s.exit_qty += f.qty;
      exit_quote += f.price * f.qty;
    }
    s.commission += f.commission;
    if (f.commission_asset != "USDT") s.all_usdt = false;
    if (s.exit_qty >= s.entry_qty - 1e-9) break;
  }
  if (!(s.entry_qty > 0.0) || !(s.exit_qty > 0.0)) return std::nullopt;
  s.entry_avg = entry_quote / s.entry_qty;
  s.exit_avg = exit_quote / s.exit_qty;
  return s;
}

store::TradeRecord trade_from_fills(const OpenPosition& p, const FillSummary& summary, bool fee_real, bool exit_known,
                                    std::string_view reason, std::uint64_t closed_at) {
  const double sign = p.direction == Direction::Short ? -1.0 : 1.0;
  const double entry = summary.entry_avg, exit = summary.exit_avg, q = summary.exit_qty;
  const double notional = entry * q;
  const double fee = fee_real ? summary.commission : 0.001 * notional;
  const double fee_pct = fee_real && notional > 0.0 ? summary.commission / notional * 100.0 : 0.1;
  const double profit = q * sign * (exit - entry) - fee;
  const double gross_pct = entry > 0.0 ? sign * (exit - entry) / entry * 100.0 : 0.0;
  store::TradeRecord t;
  t.signal_id = p.signal_id;
  t.bot_kind = std::string(kind_name(p.bot_kind));
  t.exchange_id = p.exchange_id;
  t.symbol = p.symbol;
  t.direction = p.direction;
  t.entry = entry;
  t.exit = exit;
  t.leverage = p.leverage;
  t.capital = p.capital;
  t.pnl_quote = t.pnl_usdt = profit;
  t.pnl_pct = t.pnl_pct_of_capital = p.capital > 0.0 ? profit / p.capital * 100.0 : 0.0;
  t.exit_reason = std::string(reason);
  t.fr_at_open = p.fr_at_open;
  t.ld_at_open = p.ld_at_open;
  t.opened_at = p.opened_at;
  t.closed_at = closed_at;
  t.unlevered_net_pct = gross_pct - fee_pct + (p.direction == Direction::Short ? 0.02 : -0.02);
  t.live = true;
  t.fill_entry = entry;
  if (exit_known) t.fill_exit = exit;
  if (fee_real) t.commission_usdt = summary.commission;
  t.sizing_mode = std::string(json::Codec<SizingMode>::name(p.sizing_mode));
  t.risk_pct = p.risk_pct;
  t.notional_usdt = notional;
  if (p.capital > 0.0) t.effective_leverage = notional / p.capital;
  t.risk_capped = p.risk_capped;
  t.tp_target = p.tp_target;
  t.tp_fallback_from = p.tp_fallback_from;
  t.manual = p.manual;
  return t;
}

store::TradeRecord close_fills(std::string_view reason, double fallback_price, lib::App& app,
                               const vault::ExchangeCredential& credential, const OpenPosition& p, bool closed_by_us) {
  const std::uint64_t start = p.opened_at > 60'000 ? p.opened_at - 60'000 : 0;
  std::optional<std::vector<exchange::TradeFill>> fills;
  if (const auto manager = app.state<exchange::ExchangeManager>(); manager && credential.exchange_id == "binance")
    fills = binance_fills(*manager, credential, p.symbol, start);
  else if (manager && exchange::venue::adapter::is_supported(credential.exchange_id))
    if (const auto raw = exchange::venue::venue_adapter()->my_trades(*manager, credential, p.symbol, start, {}))
      fills = exchange::live_orders::fills_of(*raw);
  const std::uint64_t now = app.clock().wall_ms();
  if (fills)
    if (const auto summary = summarize_fills(*fills, p.direction == Direction::Long, p.entry_order_id)) {
      if (!summary->all_usdt) note(app, p.symbol, "liveFeeNotUsdt");
      return trade_from_fills(p, *summary, summary->all_usdt, true, reason, now);
    }
  note(app, p.symbol, "liveFillsUnavailable");
  double exit = fallback_price;
  if (p.partial_price && p.partial_qty > 0.0 && p.qty > p.partial_qty)
    exit = (fallback_price * (p.qty - p.partial_qty) + p.partial_qty * *p.partial_price) / p.qty;
  const FillSummary estimate{true, 0.0, p.entry, p.qty, exit, p.qty};
  return trade_from_fills(p, estimate, false, closed_by_us, reason, now);
}

std::optional<store::TradeRecord> closed_on_exchange(lib::App& app, const vault::ExchangeCredential& credential,
                                                     const OpenPosition& p, double fallback_price) {
  using exchange::orders::StopFate;
  std::string_view reason = "exchangeClosed";
  double price = fallback_price;
  if (const auto manager = app.state<exchange::ExchangeManager>()) {
    const ProtectionFate fate = protection_fate(*manager, credential, p, app.runtime().stop_token());
    if (fate.take != StopFate::Fired && (fate.stop == StopFate::Undecided || fate.take == StopFate::Undecided)) {
      std::optional<std::uint64_t> since = p.fate_undecided_since;
      const bool over = exchange::orders::undecided_wait_over(since, app.clock().wall_ms());
      if (!over) {
        keep_undecided_since(app, p, since);
        return std::nullopt;
      }
    }
    if (fate.take == StopFate::Fired) {
      reason = "tp";
      price = p.tp;
    } else if (fate.stop == StopFate::Fired) {
      reason = p.stop_at_breakeven ? "breakeven" : "sl";
      price = p.stop_at_breakeven ? p.entry : p.sl;
    }
    (void)exchange::orders::cancel_all(*manager, credential, p.symbol);
  }
  return close_fills(reason, price, app, credential, p, false);
}

OpenPosition with_fill(OpenPosition p, const exchange::MarketFill& fill) {
  p.entry = fill.avg_price;
  p.qty = fill.executed_qty;
  p.notional_usdt = p.entry * p.qty;
  if (fill.order_id != 0) p.entry_order_id = fill.order_id;
  p.live = true;
  return p;
}

void record_unprotected(lib::App& app, const vault::ExchangeCredential& credential, OpenPosition p,
                        double fallback_price) {
  p.live = true;
  if (const auto store = app.state<store::StoreManager>()) {
    const auto held = store::trades::exists(*store, p.signal_id, kind_name(p.bot_kind),
                                            static_cast<std::int64_t>(p.opened_at));
    if (held && *held) return;
  }
  book::record_trade(app, p, close_fills("unprotected", fallback_price, app, credential, p, true));
}

Result<store::TradeRecord> close_live_position(lib::App& app, const OpenPosition& p, std::string_view reason,
                                               double price) {
  const std::uint64_t reset_at = read_vault_reset_live_at(app);
  if (reset_at != 0 && reset_at >= p.opened_at) return fail("liveKeyReplacedHeld");
  const auto vault = app.state<vault::VaultManager>();
  const auto manager = app.state<exchange::ExchangeManager>();
  std::optional<vault::ExchangeCredential> credential;
  if (vault) credential = vault->credential(p.exchange_id);
  if (!credential || !manager) return fail("liveVaultLocked");
  const auto account = exchange::orders::account_snapshot(*manager, *credential);
  if (!account) return fail("liveCloseFailed");
  const exchange::PositionRow* row = nullptr;
  for (const auto& r : account->positions)
    if (r.symbol == p.symbol) {
      row = &r;
      break;
    }
  if (!row || row->position_amt == 0.0) {
    if (auto trade = closed_on_exchange(app, *credential, p, price)) return *std::move(trade);
    return fail("liveCloseFailed");
  }
  const bool is_long = p.direction == Direction::Long;
  if (is_long ? row->position_amt < 0.0 : row->position_amt > 0.0) return fail("liveDirectionMismatch");
  const auto fill = exchange::close::close_and_verify(*manager, *credential, p.symbol, std::fabs(row->position_amt),
                                                      is_long);
  if (!fill) return fail("liveCloseFailed");
  (void)exchange::orders::cancel_all(*manager, *credential, p.symbol);
  return close_fills(reason, fill->avg_price, app, *credential, p, true);
}

}  // namespace velmora::bot::engine::live_close
