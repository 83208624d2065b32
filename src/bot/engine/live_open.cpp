/*
 * Opens one real position from start to end. open_live_position first takes a process-wide
 * SymbolHold, then reads mode, account, resting orders and rules, and refuses before anything is
 * sent if one of them does not fit. The planned position goes into the entry journal ahead of the
 * market order, and a JournalGuard decides on every later return whether that record is removed,
 * handed over or kept. An entry with an unknown answer is confirmed by its client id before
 * protection is placed. When no stop can be placed, the flatten functions close the position
 * again, and a failed flatten still returns an entry so the position gets booked.
 */
#include "bot/engine/live_open.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <vector>

#include "bot/engine/book.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/live_close.hpp"
#include "bot/engine/live_id.hpp"
#include "bot/engine/live_levels.hpp"
#include "bot/manager.hpp"
#include "bot/strategy_live/live_use.hpp"
#include "exchange/manager.hpp"
#include "exchange/orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue.hpp"
#include "exchange/venue/adapter.hpp"
#include "lib/app.hpp"
#include "platform/tasks.hpp"
#include "util/number.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine::live {
namespace {

using Kind = bh::BinanceError::Kind;
namespace orders = exchange::orders;

double round8(double v) { return std::round(v * 1e8) / 1e8; }

// Rounds down so an order is not larger than asked. The negated comparisons also catch NaN, and a
// missing step gives 0, which the open later refuses as too small.
double whole_steps(double raw, double step) {
  if (!(raw > 0.0) || !(step > 0.0)) return 0.0;
  // The 1e-9 keeps an exact multiple from losing a step: 0.3 / 0.1 comes out just under 3 and
  // would floor to 2, but with the allowance it gives 3 steps, or 0.3.
  return round8(std::floor(raw / step + 1e-9) * step);
}

// The result is dropped because a wait cut short by the stop token changes nothing here: the
// attempt after it still runs.
void pause(const Pacing& pacing) { (void)platform::Runtime::sleep_for(pacing.stop, pacing.pause); }

// entry_sent stays false unless the caller says otherwise; only the unconfirmed entry in
// open_live_position sets it.
std::unexpected<LiveOpenError> refuse(std::string code, bool entry_sent = false) {
  return std::unexpected(LiveOpenError{std::move(code), entry_sent});
}

// The symbols an open is under way for, "<exchange> <symbol>"; exchange accounts are process-wide.
struct HeldSymbols {
  // Guards keys; SymbolHold locks it both when taking a key and when releasing one.
  std::mutex mu;
  std::set<std::string, std::less<>> keys;
};
// One set for the whole process, built on first use, so callers on different threads compete for
// the same keys.
HeldSymbols& held_symbols() {
  static HeldSymbols held;
  return held;
}

// Confirmation of an entry whose placement answered `Unknown`: the order by its client id, then the account.
std::expected<exchange::MarketFill, std::string> confirm_entry(exchange::ExchangeManager& ex,
                                                               const vault::ExchangeCredential& credential,
                                                               const signal::Signal& plan, std::string_view cid,
                                                               const Pacing& pacing) {
  // What has filled so far of an order still filling: booked when the reads end before it is final.
  std::optional<exchange::MarketFill> partial;
  // A failed or undecided read uses up an attempt just as a partial fill does; only a final fill
  // or a failed order ends the loop early.
  for (int attempt = 0; attempt < 3; ++attempt) {
    pause(pacing);
    const auto status = orders::order_status(ex, credential, plan.symbol, cid, pacing.stop);
    const auto fate = exchange::live_orders::order_outcome(status);
    if (const auto* filled = std::get_if<exchange::OrderFilled>(&fate)) {
      // A fill that is not final is remembered and read again. If three reads show 1, 2 and 2
      // filled of 3 and the order is still open, 2 is what gets booked.
      if (exchange::live_orders::order_final(status->status)) return filled->fill;
      partial = filled->fill;
      continue;
    }
    // This returns even when an earlier read had stored a partial fill, so a failed outcome takes
    // precedence over it.
    if (std::holds_alternative<exchange::OrderFailed>(fate)) return std::unexpected("liveOrderFailed");
  }
  if (partial) return *partial;
  // Last resort when no read showed a fill. The open refused any symbol that already had a
  // position, so a row found now is attributed to this entry.
  const auto account = orders::account_snapshot(ex, credential, pacing.stop);
  if (!account) return std::unexpected("liveOrderUnconfirmed");
  const auto row = std::ranges::find(account->positions, plan.symbol, &exchange::PositionRow::symbol);
  // No position after the reads counts as an entry that did not happen, while an unreadable
  // account above stays unconfirmed.
  if (row == account->positions.end()) return std::unexpected("liveOrderFailed");
  const bool is_long = plan.direction == Direction::Long;
  // The side has to fit the plan: a long needs a positive amount, and a short is turned down when
  // the amount is positive. Without a positive entry price there is nothing to derive levels from.
  if ((is_long ? !(row->position_amt > 0.0) : row->position_amt > 0.0) || !(row->entry_price > 0.0))
    return std::unexpected("liveOrderUnconfirmed");
  // The order id is 0 because an account row does not tell it; the amount is signed by side, so
  // its absolute value becomes the quantity.
  return exchange::MarketFill{0, row->entry_price, std::abs(row->position_amt)};
}

// The position a caller without its own plan would file: the plan's levels, the order's size.
OpenPosition planned_position(const BotConfig& config, const signal::Signal& plan, double price, double notional,
                              double qty, std::uint8_t leverage, std::uint64_t now) {
  OpenPosition p = book::new_position(config, plan, price, leverage, now,
                                      ResolvedTarget{"tp1", std::nullopt, plan.tp.empty() ? 0.0 : plan.tp.front()});
  // Overwrites the size from new_position with the quantity and notional of the order about to be
  // sent, so a recovery sees what really went out.
  p.qty = qty;
  p.notional_usdt = notional;
  return p;
}

// A filed journal entry leaves with the open unless its order may be out: then the recovery settles it, or,
// after a success, the caller takes it out once the position is in the book.
class JournalGuard {
 public:
  JournalGuard(lib::App& app, std::string id, BotKind kind) : app_(app), id_(std::move(id)), kind_(kind) {}
  JournalGuard(const JournalGuard&) = delete;
  JournalGuard& operator=(const JournalGuard&) = delete;
  // Runs on every return after the filing, so a new early return removes the record unless
  // hand_over or keep was called before it.
  ~JournalGuard() {
    if (fate_ == Fate::Remove) journal::remove(app_, id_, kind_);
    else if (fate_ == Fate::HandOver) journal::hand_over(id_, kind_);
  }
  void hand_over() { fate_ = Fate::HandOver; }
  void keep() { fate_ = Fate::Keep; }

 private:
  enum class Fate : std::uint8_t { Remove, HandOver, Keep };
  lib::App& app_;
  std::string id_;
  BotKind kind_;
  // Removal is the default, which suits the paths where no order went out or the position was
  // closed again.
  Fate fate_ = Fate::Remove;
};

}  // namespace

// The code is looked at only for a rejection; every other kind of error falls through to the
// general answer. open_live_position compares against that general answer to tell a failed entry
// from a specific refusal.
std::string map_binance_error(const bh::BinanceError& error) {
  if (error.kind == Kind::Rejected) {
    switch (error.code) {
      case -4161:
      case -4028:
      case -2027: return "liveLeverageRejected";
      case -4141:
      case -4140:
      case -1122:
      case -1121: return "liveSymbolNotTrading";
      case -4048:
      case -4047: return "liveMarginTypeRejected";
      default: break;
    }
  }
  return "liveExchangeCheckFailed";
}

// Uses the smallest whole leverage that covers the notional. With 20 asked, notional 250 and
// capital 100, the ratio 2.5 rounds up to 3; with notional 2500 the ratio 25 is capped at 20.
// Without a positive notional and capital the asked leverage stands.
std::uint8_t effective_leverage(std::uint8_t leverage, double notional, double capital) {
  const std::uint8_t l = leverage == 0 ? 1 : leverage;
  if (!(notional > 0.0) || !(capital > 0.0)) return l;
  const double n = std::min(std::clamp(std::ceil(notional / capital), 0.0, static_cast<double>(l)), 255.0);
  // Both infinite leave no ratio: the leverage asked stands.
  const auto whole = util::checked_integer<std::uint8_t>(n).value_or(l);
  // An infinite capital brings the ratio to 0, and leverage below 1 is not handed out.
  return whole == 0 ? 1 : std::min(whole, l);
}

// Compares the stop's relative distance with a reduced share of the margin. At leverage 10 the
// bound is (0.1 - 0.025) * 0.9 = 0.0675, so from a price of 100 a stop at 94 passes and one at 93
// does not. From leverage 40 up the bound is zero or less and no stop passes.
bool stop_within_liquidation(double price, double stop, std::uint8_t l) {
  const double d = std::abs(price - stop) / price;
  const double lev = l == 0 ? 1.0 : static_cast<double>(l);
  return !std::isnan(d) && d < (1.0 / lev - 0.025) * 0.9;
}

// With a minimum notional of 5 the cap is 50, so 200 becomes 50 and 30 stays 30. With a minimum of
// 100 the cap is 110, which leaves room for rounding down to whole steps.
double pilot_notional(double notional, double min_notional) {
  return std::min(notional, std::max(1.1 * min_notional, 50.0));
}

// A zero result means no order can be sent. With step 0.001, a raw 0.0129 becomes 0.012, and a
// market maximum of 0.0105 lowers that to 0.01.
double entry_quantity(double raw, const exchange::SymbolRules& rules) {
  double q = whole_steps(raw, rules.step_size);
  if (q < rules.min_qty) q = 0.0;
  if (rules.market_max_qty) {
    // The maximum is cut to whole steps as well, since taking it raw could give a quantity that is
    // no multiple of the step.
    double m = whole_steps(*rules.market_max_qty, rules.step_size);
    if (m < rules.min_qty) m = 0.0;
    q = std::min(q, m);
  }
  return q;
}

// Unlike quantities, prices go to the closer side: 100.07 with tick 0.05 is 2001.4 ticks, so 2001
// ticks or 100.05.
double nearest_tick(double price, double tick) {
  if (!(tick > 0.0) || !(price > 0.0)) return 0.0;
  return round8(std::round(price / tick) * tick);
}

// Checking and inserting are one step under the lock, so two callers cannot both get the symbol.
// The hold lasts as long as the returned object lives.
std::optional<SymbolHold> SymbolHold::take(std::string_view exchange_id, std::string_view symbol) {
  std::string key = std::string(exchange_id) + " " + std::string(symbol);
  auto& held = held_symbols();
  std::lock_guard lk(held.mu);
  if (!held.keys.insert(key).second) return std::nullopt;
  return SymbolHold(std::move(key));
}

SymbolHold::~SymbolHold() {
  // A moved-from hold has an empty key and must not release the symbol its successor still holds.
  // A taken key contains at least the space, so it is never empty.
  if (key_.empty()) return;
  auto& held = held_symbols();
  std::lock_guard lk(held.mu);
  held.keys.erase(key_);
}

namespace {

// Shared loop of both flatten functions, which differ only in what they cancel. The result of the
// close is ignored: only an account read without the symbol counts as flat, so a close whose
// answer got lost still succeeds here.
template <class Cancel>
bool flatten_then(std::string_view symbol, double quantity, exchange::ExchangeManager& ex,
                  const vault::ExchangeCredential& credential, bool long_side, const Pacing& pacing, Cancel cancel) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) pause(pacing);
    (void)orders::close_position(ex, credential, symbol, quantity, long_side, pacing.stop);
    const auto account = orders::account_snapshot(ex, credential, pacing.stop);
    // An unreadable account is treated like a position still open and leads to another attempt.
    if (!account || find_symbol_position(account->positions, symbol)) continue;
    // Orders are cancelled only after the position is seen gone, so a stop that does rest keeps
    // covering it while the closes fail.
    cancel();
    return true;
  }
  return false;
}

}  // namespace

// Cancels every order of the symbol, which fits an open because it refused symbols with resting
// orders.
bool flatten_unprotected(std::string_view symbol, double quantity, exchange::ExchangeManager& ex,
                         const vault::ExchangeCredential& credential, bool long_side, const Pacing& pacing) {
  return flatten_then(symbol, quantity, ex, credential, long_side, pacing,
                      [&] { (void)orders::cancel_all(ex, credential, symbol, pacing.stop); });
}

bool flatten_keeping_others(std::string_view symbol, double quantity, exchange::ExchangeManager& ex,
                            const vault::ExchangeCredential& credential, bool long_side,
                            std::span<const exchange::OwnProtective> own, const Pacing& pacing) {
  return flatten_then(symbol, quantity, ex, credential, long_side, pacing, [&] {
    // Listed again: a placement of the same pass may show only now that the read side caught up.
    std::vector<exchange::OwnProtective> listed(own.begin(), own.end());
    // When this listing fails, the orders passed in by the caller are still cancelled.
    if (const auto again = orders::own_protectives(ex, credential, symbol, {}, pacing.stop))
      for (const auto& o : again->orders)
        if (std::ranges::find(listed, o.order, &exchange::OwnProtective::order) == listed.end()) listed.push_back(o);
    for (const auto& o : listed) (void)orders::cancel_listed(ex, credential, symbol, o, pacing.stop);
  });
}

Result<Protection> place_protection(const TakeProfitTarget& target, exchange::ExchangeManager& ex, BotManager& bots,
                                    const vault::ExchangeCredential& credential, const signal::Signal& plan,
                                    const exchange::MarketFill& fill, double reference_price, double tick_size,
                                    const Pacing& pacing) {
  const bool is_long = plan.direction == Direction::Long;
  const double stop = nearest_tick(plan.sl, tick_size);
  Protection out;
  // Levels are resolved against the real average fill first; the price the open was planned at is
  // tried only when that gives no target.
  auto resolved = take_profit::resolve_target(plan, target, fill.avg_price);
  if (!resolved) resolved = take_profit::resolve_target(plan, target, reference_price);
  if (resolved) {
    out.tp_target = resolved->label;
    out.tp_fallback_from = resolved->fallback_from;
    out.tp = resolved->level;
  } else {
    out.tp = plan.tp.empty() ? 0.0 : plan.tp.front();
  }
  // The order uses the level rounded to a tick, while out.tp keeps the unrounded one for the book.
  const double take = nearest_tick(out.tp, tick_size);

  // OKX takes one order that closes the position per position: the stop and the take-profit go as one, the stop
  // alone when the take-profit is refused for its level.
  const bool as_one = credential.exchange_id == "okx" &&
                      exchange::venue::venue_mode(credential.exchange_id) == exchange::venue::VenueMode::Adapter;
  // Tells that the take-profit was already dealt with together with the stop, so the separate
  // placement further down is skipped.
  bool take_placed = false;
  for (int attempt = 0; attempt < 3 && !out.stop_algo_id; ++attempt) {
    if (attempt > 0) pause(pacing);
    bh::BinanceResult<std::int64_t> placed = bh::failure(bh::BinanceError::unknown());
    if (as_one) {
      const auto both = exchange::venue::venue_adapter()->place_stop_and_take(ex, credential, plan.symbol, stop, take,
                                                                              is_long, pacing.stop);
      if (both) {
        // The take-profit id is taken over as it comes; if it is empty, the check at the end
        // reports the missing take-profit.
        out.tp_algo_id = both->take_id;
        take_placed = true;
        placed = both->stop_id;
      } else {
        placed = bh::failure(both.error());
      }
    } else {
      placed = orders::place_protective(ex, credential, plan.symbol, stop, is_long, false, pacing.stop);
    }
    if (placed) {
      out.stop_algo_id = *placed;
      break;
    }
    // The placement looked for its order and could not read the venue: it may rest, so nothing is sent again and
    // nothing cancelled. The position is booked under the request's key; the tidy's next listing settles it.
    if (const auto key = orders::unconfirmed_key(placed.error())) {
      // Filling the id counts as having a stop, which keeps the flattening below from running
      // while an order may rest.
      out.stop_algo_id = *key;
      if (as_one && take > 0.0) {
        out.tp_algo_id = *key + 1;
        take_placed = true;
      }
      break;
    }
    // Any other outcome was looked up by the placement itself: nothing of it rests.
    const Kind kind = placed.error().kind;
    // Repeating the same request would get the same answer, so the remaining attempts are given up
    // and the position is closed sooner.
    if (kind == Kind::InvalidCredentials || kind == Kind::Rejected) break;
  }
  if (!out.stop_algo_id) {
    // An error is returned only when the position is gone. If it may still be open, the result is
    // a success without ids, so that the caller books the position instead of losing track of it.
    if (flatten_unprotected(plan.symbol, fill.executed_qty, ex, credential, is_long, pacing))
      return fail("liveProtectiveStopFailed");
    bots.push_recent(plan.symbol, "liveUnprotected");
  }

  // A take-profit is sent only beside a stop; an unprotected position that could not be closed
  // gets neither.
  if (out.stop_algo_id && !take_placed) {
    // A take-profit without a price would only be refused.
    auto placed = take > 0.0 ? orders::place_protective(ex, credential, plan.symbol, take, is_long, true, pacing.stop)
                             : bh::BinanceResult<std::int64_t>(bh::failure(bh::BinanceError::rejected(0, "no price")));
    // Where Binance takes one close-position order of a direction only, the take-profit closes the size filled.
    if (!placed && orders::close_position_exists(placed.error()))
      placed = orders::place_sized_protective(ex, credential, plan.symbol, take, is_long, true, fill.executed_qty,
                                              pacing.stop);
    if (placed) out.tp_algo_id = *placed;
  }
  // A missing take-profit is reported but does not undo the open, since the stop is in place.
  if (out.stop_algo_id && !out.tp_algo_id) bots.push_recent(plan.symbol, "liveTakeProfitFailed");
  return out;
}

LiveOpenOutcome open_live_position(const std::optional<std::pair<Level, Level>>& levels,
                                   const TakeProfitTarget& target, lib::App& app, const BotConfig& config,
                                   const signal::Signal& caller_plan, double price, double notional,
                                   std::uint8_t leverage, const Pacing& pacing, const OpenPosition* planned) {
  // Taken before any read and held until the function returns, so another caller cannot pass the
  // same checks between these reads and the order.
  const auto hold = SymbolHold::take(config.exchange_id, caller_plan.symbol);
  if (!hold) return refuse("liveSymbolHeld");
  const auto vault = app.state<vault::VaultManager>();
  const auto ex = app.state<exchange::ExchangeManager>();
  const auto bots = app.state<BotManager>();
  if (!ex || !bots) return refuse("liveExchangeCheckFailed");
  const std::string& symbol = caller_plan.symbol;
  const bool is_long = caller_plan.direction == Direction::Long;

  const auto credential = vault ? vault->credential(config.exchange_id) : std::nullopt;
  if (!credential) return refuse("liveVaultLocked");
  const auto hedge = orders::position_mode(*ex, *credential, symbol, pacing.stop);
  if (!hedge) return refuse("liveExchangeCheckFailed");
  // Orders here carry a side but no separate long and short position, so an account in hedge mode
  // is turned away.
  if (*hedge) return refuse("hedgeModeUnsupported");
  const bool in_book = live_position_on_symbol(bots->positions(), symbol);
  const auto account = orders::account_snapshot(*ex, *credential, pacing.stop);
  if (!account) return refuse("liveExchangeCheckFailed");
  // Four sources have to agree that the symbol is free: live strategies, the book, the exchange
  // account and the journal. The journal covers an earlier entry that is not settled yet and may
  // not show up elsewhere.
  if (strategy_live::symbol_in_live_use(app, symbol) || in_book ||
      find_symbol_position(account->positions, symbol) || journal::holds_symbol(app, config.exchange_id, symbol))
    return refuse("liveSymbolHeld");
  const auto resting = orders::open_orders(*ex, *credential, symbol, pacing.stop);
  if (!resting) return refuse("liveExchangeCheckFailed");
  // Foreign orders could change the new position, and a later flatten_unprotected would cancel
  // them.
  if (*resting > 0) return refuse("liveSymbolHasOrders");
  const auto rules = orders::symbol_rules(*ex, *credential, symbol, pacing.stop);
  if (!rules) return refuse(map_binance_error(rules.error()));
  if (!rules->trading) return refuse("liveSymbolNotTrading");

  // Lowered before the stop check because it widens the bound: going from 20 to 3 moves it from
  // 0.0225 to about 0.2775. It is based on the full notional, not on the pilot size.
  const std::uint8_t l = effective_leverage(leverage, notional, config.capital);
  if (!stop_within_liquidation(price, caller_plan.sl, l)) return refuse("liveStopBeyondLiquidation");
  if (auto set = orders::set_isolated_margin(*ex, *credential, symbol, pacing.stop); !set)
    return refuse(map_binance_error(set.error()));
  if (auto set = orders::set_leverage(*ex, *credential, symbol, l, pacing.stop); !set)
    return refuse(map_binance_error(set.error()));

  const double sized = bots->pilot_left(config.kind) > 0 ? pilot_notional(notional, rules->min_notional) : notional;
  const double qty = entry_quantity(sized / price, *rules);
  // Rounding down can fall below the minimum even if the notional was enough: 55 at price 30 with
  // step 1 gives quantity 1, worth 30, which fails a minimum of 50.
  if (!(qty > 0.0) || price * qty < rules->min_notional) return refuse("liveQtyBelowMinimum");

  // Derived from the plan's id and passed to both the order and confirm_entry, which finds the
  // order by it when the answer is lost.
  const std::string cid = client_order_id(caller_plan.id);
  const std::uint64_t now = app.clock().wall_ms();
  journal::JournalEntry filed{
      planned ? *planned : planned_position(config, caller_plan, price, sized, qty, l, now),
      levels ? levels->first : Level{LevelKind::Price, caller_plan.tp.empty() ? 0.0 : caller_plan.tp.front()},
      levels ? levels->second : Level{LevelKind::Price, caller_plan.sl}, now};
  // Set on the caller's planned position too, so the record names the exchange and bot this open
  // really uses.
  filed.position.live = true;
  filed.position.bot_kind = config.kind;
  filed.position.exchange_id = config.exchange_id;
  // Has to come before the order: if the process ends right after sending, this record is what the
  // recovery works from. When it cannot be written, nothing is sent.
  if (!journal::file(app, filed)) return refuse("storeWriteFailed");
  JournalGuard journaled(app, filed.position.signal_id, config.kind);

  exchange::MarketFill fill;
  if (auto placed = orders::market_order(*ex, *credential, symbol, is_long, qty, cid, pacing.stop)) {
    fill = *placed;
  } else {
    const Kind kind = placed.error().kind;
    // Treated as an order that never went out, so the guard removes the record and the caller sees
    // a failed check rather than a failed order.
    if (kind == Kind::NetworkUnavailable || kind == Kind::RateLimited) return refuse("liveExchangeCheckFailed");
    if (kind != Kind::Unknown) {
      std::string code = map_binance_error(placed.error());
      // A specific reason such as "liveLeverageRejected" is kept; only the general answer is
      // replaced, because at this point it was the order itself that failed.
      return refuse(code == "liveExchangeCheckFailed" ? "liveOrderFailed" : std::move(code));
    }
    auto confirmed = confirm_entry(*ex, *credential, caller_plan, cid, pacing);
    if (!confirmed) {
      bots->push_recent(symbol, confirmed.error());
      // An alert's or action's entry is settled by its caller's pending record, which takes it out of the
      // journal then; a signal's entry by the journal's recovery.
      if (config.kind == BotKind::TradingView || config.kind == BotKind::Pine) journaled.keep();
      else journaled.hand_over();
      // entry_sent is true for every code confirm_entry returns, including "liveOrderFailed", so
      // the caller treats the order as possibly out.
      return refuse(std::move(confirmed.error()), true);
    }
    fill = *confirmed;
  }

  // A copy, because levels given in percent can be fixed only now that the fill price is known;
  // the checks above used the caller's own stop.
  signal::Signal plan = caller_plan;
  if (levels) {
    const double fee = config.kind == BotKind::Spot ? 0.002 : 0.001;
    auto after = levels_from_percent(plan.direction, fill.avg_price, levels->first, levels->second, l, fee);
    if (!after) {
      // No valid levels means no stop to place, so the position is closed. The fill is still
      // recorded as a trade, the signal is marked handled, and the guard removes the journal
      // record.
      if (flatten_unprotected(symbol, fill.executed_qty, *ex, *credential, is_long, pacing)) {
        bots->push_recent(symbol, "liveLevelsAfterFill");
        live_close::record_unprotected(app, *credential, live_close::with_fill(filed.position, fill), fill.avg_price);
        bots->mark_handled(config.kind, filed.position.signal_id);
        return refuse("liveLevelsAfterFill");
      }
      bots->push_recent(symbol, "liveUnprotected");
      journaled.keep();
      // The close failed, so the position is returned for booking with the caller's original
      // levels and without protective order ids.
      return LiveEntry{.tp = caller_plan.tp.empty() ? 0.0 : caller_plan.tp.front(),
                       .entry = fill.avg_price,
                       .qty = fill.executed_qty,
                       .entry_order_id = fill.order_id,
                       .sl = caller_plan.sl};
    }
    plan.tp = {after->first};
    plan.sl = after->second;
  }

  // The sequence relies on plan already holding the final levels, because the stop is taken from
  // plan.sl and the targets from plan.tp.
  auto protection =
      place_protection(target, *ex, *bots, *credential, plan, fill, price, rules->tick_size, pacing);
  if (!protection) {
    // Closed at market for want of a stop: the real fills still make a trade. The caller records the refusal,
    // which takes the signal as handled.
    live_close::record_unprotected(app, *credential, live_close::with_fill(filed.position, fill), fill.avg_price);
    return refuse(std::move(protection.error()));
  }
  // The record stays until the caller has the position in the book; removing it here would leave a
  // gap in which a crash loses the position.
  journaled.keep();
  return LiveEntry{.stop_algo_id = protection->stop_algo_id,
                   .tp_algo_id = protection->tp_algo_id,
                   .tp_target = std::move(protection->tp_target),
                   .tp_fallback_from = std::move(protection->tp_fallback_from),
                   .tp = protection->tp,
                   .entry = fill.avg_price,
                   .qty = fill.executed_qty,
                   .entry_order_id = fill.order_id,
                   .sl = plan.sl};
}

// Passes on only the error code, so callers of this function do not learn whether an entry was
// sent.
Result<LiveEntry> open_for_signal(lib::App& app, const BotConfig& config, const signal::Signal& plan,
                                  const TakeProfitTarget& target, double price, double notional,
                                  std::uint8_t leverage, const OpenPosition* planned) {
  auto opened = open_live_position(std::nullopt, target, app, config, plan, price, notional, leverage,
                                   Pacing{kRetryPause, app.runtime().stop_token()}, planned);
  if (!opened) return fail(std::move(opened.error().code));
  return std::move(*opened);
}

}  // namespace velmora::bot::engine::live
