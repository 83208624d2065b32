/*
 * Brings each engaged strategy's real futures position in line with its simulated cycle, one step
 * per engine tick. step_all picks the strategies and their credentials under the manager's
 * operation lock, and a Step then reads the exchange, plans one adjustment, sends it, reads the
 * position back and renews the protective stop. The Step works on a copy of the LiveState, which
 * reaches the map through store() and the disk through finish(). A halted strategy, or one whose
 * bot is gone, takes the wind-down path, which opens nothing. ManagerExchange ties the exchange
 * calls to the exchange manager and a stop token.
 */
#include "bot/strategy_live/step.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "bot/engine/vault_reset.hpp"
#include "bot/strategy/engine/close.hpp"
#include "bot/strategy/engine/persist.hpp"
#include "bot/strategy/engine/step_write.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy/validate.hpp"
#include "bot/strategy_live/checks.hpp"
#include "bot/strategy_live/commands.hpp"
#include "bot/strategy_live/live_use.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "exchange/manager.hpp"
#include "exchange/orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue.hpp"
#include "exchange/venue/adapter.hpp"
#include "lib/app.hpp"
#include "store/strategy/live_fills.hpp"
#include "util/text.hpp"

namespace velmora::bot::strategy_live {

using strategy::ExitReason;
using strategy::RunState;
using strategy::StrategyManager;

// ---- the exchange through the exchange manager ----

bh::BinanceResult<exchange::AccountSnapshot> ManagerExchange::account_snapshot(const vault::ExchangeCredential& c) {
  return exchange::orders::account_snapshot(manager_, c, stop_);
}
bh::BinanceResult<exchange::SymbolRules> ManagerExchange::symbol_rules(const vault::ExchangeCredential& c,
                                                                       std::string_view symbol) {
  return exchange::orders::symbol_rules(manager_, c, symbol, stop_);
}
std::optional<double> ManagerExchange::futures_price(const vault::ExchangeCredential& c, std::string_view symbol) {
  return manager_.fetch_status(c.exchange_id, symbol, stop_).futures_price;
}
exchange::orders::StopFate ManagerExchange::stop_fate(const vault::ExchangeCredential& c, std::string_view symbol,
                                                      std::int64_t id) {
  return exchange::orders::stop_fate(manager_, c, symbol, id, stop_);
}
bh::BinanceResult<void> ManagerExchange::cancel_all(const vault::ExchangeCredential& c, std::string_view symbol) {
  return exchange::orders::cancel_all(manager_, c, symbol, stop_);
}
bh::BinanceResult<bool> ManagerExchange::position_mode(const vault::ExchangeCredential& c, std::string_view symbol) {
  return exchange::orders::position_mode(manager_, c, symbol, stop_);
}
bh::BinanceResult<std::uint64_t> ManagerExchange::open_orders(const vault::ExchangeCredential& c,
                                                              std::string_view symbol) {
  return exchange::orders::open_orders(manager_, c, symbol, stop_);
}
bh::BinanceResult<void> ManagerExchange::set_isolated_margin(const vault::ExchangeCredential& c,
                                                             std::string_view symbol) {
  return exchange::orders::set_isolated_margin(manager_, c, symbol, stop_);
}
bh::BinanceResult<void> ManagerExchange::set_leverage(const vault::ExchangeCredential& c, std::string_view symbol,
                                                      std::uint8_t leverage) {
  return exchange::orders::set_leverage(manager_, c, symbol, leverage, stop_);
}
bh::BinanceResult<exchange::MarketFill> ManagerExchange::market_order(const vault::ExchangeCredential& c,
                                                                      std::string_view symbol, bool buy, double qty,
                                                                      std::string_view client_order_id,
                                                                      exchange::ProtectiveFit* fit) {
  return exchange::orders::market_order(manager_, c, symbol, buy, qty, client_order_id, stop_, fit);
}
bh::BinanceResult<exchange::MarketFill> ManagerExchange::close_position(const vault::ExchangeCredential& c,
                                                                        std::string_view symbol, double qty,
                                                                        bool long_side, exchange::ProtectiveFit* fit) {
  return exchange::orders::close_position(manager_, c, symbol, qty, long_side, stop_, fit);
}
bh::BinanceResult<void> ManagerExchange::cancel_protective(const vault::ExchangeCredential& c,
                                                           std::string_view symbol, std::int64_t id) {
  return exchange::orders::cancel_protective(manager_, c, symbol, id, stop_);
}
bh::BinanceResult<std::int64_t> ManagerExchange::place_protective(const vault::ExchangeCredential& c,
                                                                  std::string_view symbol, double trigger_price,
                                                                  bool is_long) {
  return exchange::orders::place_protective(manager_, c, symbol, trigger_price, is_long, false, stop_);
}
bh::BinanceResult<std::int64_t> ManagerExchange::place_sized_protective(const vault::ExchangeCredential& c,
                                                                        std::string_view symbol, double trigger_price,
                                                                        bool is_long, double qty) {
  return exchange::orders::place_sized_protective(manager_, c, symbol, trigger_price, is_long, false, qty, stop_);
}
bh::BinanceResult<exchange::ProtectiveListing> ManagerExchange::own_protectives(const vault::ExchangeCredential& c,
                                                                                std::string_view symbol,
                                                                                const exchange::ListingAsk& ask) {
  return exchange::orders::own_protectives(manager_, c, symbol, ask, stop_);
}
bh::BinanceResult<void> ManagerExchange::cancel_listed(const vault::ExchangeCredential& c, std::string_view symbol,
                                                       const exchange::OwnProtective& order) {
  return exchange::orders::cancel_listed(manager_, c, symbol, order, stop_);
}
bh::BinanceResult<std::int64_t> ManagerExchange::move_stop(const vault::ExchangeCredential& c,
                                                           std::string_view symbol, std::int64_t id,
                                                           double trigger_price) {
  return exchange::venue::venue_adapter()->move_stop(manager_, c, symbol, id, trigger_price, stop_);
}

// ---- reading the position and keeping the stop ----

bh::BinanceResult<PositionProbe> probe_position(LiveExchange& ex, const vault::ExchangeCredential& credential,
                                                std::string_view symbol) {
  // A failed account read comes back as an error, while a symbol missing from the account's
  // positions reads as a zero position. Callers must keep the two apart: the first means unknown,
  // the second means flat.
  auto account = ex.account_snapshot(credential);
  if (!account) return std::unexpected(account.error());
  for (const auto& p : account->positions) {
    if (p.symbol == symbol) return PositionProbe{p.position_amt, p.entry_price, p.unrealized_pnl};
  }
  return PositionProbe{};
}

void close_cycle(lib::App& app, StrategyManager& manager, std::string_view id, ExitReason reason, LiveState& state) {
  const auto cycle = manager.cycle_position(id);
  if (!cycle) return;
  // Marked before the close is tried. If the close fails and is only queued, the cycle still
  // exists at the next step, and this mark makes run() treat its quantity as 0 instead of opening
  // it again. The mark is set on the caller's copy, which the caller has to store.
  state.closed_seq = cycle->seq;
  if (!strategy::engine::close_cycle_now(app, manager, id, reason, false)) {
    manager.queue_pending_close(id, reason);
    strategy::engine::persist_pending_closes(app);
  }
}

// ---- the step ----

namespace {

constexpr std::uint64_t kBlindLimitMs = 120'000;
// How often a flat position's refused stop cancel is tried again.
constexpr std::uint64_t kCancelRetryMs = 60'000;

// One step of one strategy: built fresh, run once and dropped, so the flags and readings below
// start clean each time. It keeps references to the app, the managers and the credential, which
// must outlive it.
class Step {
 public:
  Step(lib::App& app, LiveExchange& ex, StrategyLiveManager& live, StrategyManager& manager, std::string id,
       const vault::ExchangeCredential& credential)
      : app_(app), ex_(ex), live_(live), manager_(manager), id_(std::move(id)), cred_(credential) {}

  void run(std::uint64_t reset_at);

 private:
  // Updates the map only; finish() also writes the states to disk and goes on if that fails.
  void store() { live_.put_from_step(id_, s_); }
  void finish() {
    store();
    (void)persist_states(app_);
  }
  // What an order needs on disk before it leaves (its number, the pending check): else it is not sent, and the
  // next step tries again.
  bool stored_before_send() {
    store();
    const bool stored = persist_states(app_).has_value();
    // Called on success too, because that ends the row of failures and lets the next one be noted
    // again.
    if (live_.first_store_failure(id_, !stored)) note("storeWriteFailed");
    return stored;
  }
  void note(std::string_view key, std::optional<std::string> detail = std::nullopt) {
    manager_.push_note(id_, symbol_, key, std::move(detail), now_);
  }
  // Changes only the step's copy, so each path that halts must still reach finish(). with_note is
  // false where the caller has already pushed a note for the same failure.
  void halt(std::string_view code, std::optional<std::string> detail = std::nullopt, bool with_note = true) {
    s_.halted = std::string(code);
    stop_strategy(app_, id_);
    if (with_note) note(code, std::move(detail));
  }
  // A protect of exactly 0 means there is no position to cover. The stop memory is loaded, handed
  // to the upkeep to change, and written back afterwards.
  StopUpkeepResult keep_stop(std::optional<double> cycle_stop, double protect) {
    auto memory = live_.stop_memory(id_);
    const bool flat_position = protect == 0.0;
    // A flat position's stop whose cancel was refused is tried again once a minute.
    if (flat_position && s_.stop_algo_id && memory.cancel_refused_at && now_ >= *memory.cancel_refused_at &&
        now_ - *memory.cancel_refused_at < kCancelRetryMs)
      return {};
    const StopUpkeepResult upkeep =
        replace_protective_stop(ex_, cred_, symbol_, cycle_stop, protect, price_, rules_, s_, memory);
    if (flat_position)
      memory.cancel_refused_at =
          upkeep.upkeep == StopUpkeep::CancelRefused ? std::optional<std::uint64_t>(now_) : std::nullopt;
    live_.set_stop_memory(id_, std::move(memory));
    if (upkeep.upkeep == StopUpkeep::CancelRefused && upkeep.refused_cancel &&
        live_.first_cancel_refusal(*upkeep.refused_cancel))
      note("liveStaleStopCancelFailed");
    // The upkeep may have read the position again. Only the last_ values take that reading;
    // synced_qty is left to the caller.
    if (upkeep.position) read(*upkeep.position);
    return upkeep;
  }
  // A position reading after the step's first one.
  void read(const PositionProbe& p) {
    s_.last_real_qty = p.qty;
    s_.last_entry_price = p.entry_price;
    s_.last_unrealized = p.unrealized;
  }
  void blind() {
    // Keeps the first time, so the blind span is measured from its start and not from the latest
    // failed read.
    if (!s_.blind_since) s_.blind_since = now_;
  }
  // Usable only after run() has set tol_: while it is still 0, not even a quantity of 0 counts as
  // flat.
  bool flat(double q) const { return std::fabs(q) < tol_; }
  void fill(std::string_view kind, std::optional<std::string_view> client_id, std::int64_t order_id, double qty,
            double price) {
    // The trade has already happened by now, so a failed insert is only noted and the step goes
    // on.
    if (!store::live_fills::insert(app_, id_, s_.seq, client_id, order_id, kind, qty, price)) note("storeWriteFailed");
  }
  // Executed quantity with the sign of the trade: a sell is negative.
  static double signed_exec(const exchange::MarketFill& f, bool buy) {
    return buy ? f.executed_qty : -f.executed_qty;
  }
  void exchange_side_close();
  void wind_down();
  void emergency_close();
  bool prepare();
  void act();
  void confirm();

  lib::App& app_;
  LiveExchange& ex_;
  StrategyLiveManager& live_;
  StrategyManager& manager_;
  std::string id_;
  const vault::ExchangeCredential& cred_;

  LiveState s_;
  std::optional<strategy::StrategyBot> bot_;
  // Taken before anything in the step can stop the strategy; exchange_side_close() puts it back
  // after a filled stop.
  RunState run_state_at_start_ = RunState::Stopped;
  std::string symbol_;
  std::uint64_t now_ = 0;
  // The position as first read in this step. Later readings go to s_ and leave this one unchanged.
  double real_ = 0.0;
  exchange::SymbolRules rules_;
  double tol_ = 0.0;
  double price_ = 0.0;
  std::optional<strategy::CyclePosition> cycle_;
  SyncPlan plan_;
  // Set just before the exchange call, not after it: an order answered with an error may still
  // have been executed, so confirm() has to read the position in that case too.
  bool sent_ = false;
  bool failed_ = false;
};

// The reads come in a fixed order: key reset, bot and symbol, position, symbol rules, price. If
// one of the three exchange readings is missing, the step notes it, marks itself blind and ends
// before any order, since a plan needs all of them.
void Step::run(std::uint64_t reset_at) {
  auto loaded = live_.get(id_);
  if (!loaded) return;
  s_ = std::move(*loaded);
  if (blocked_by_key_reset(s_, reset_at)) {
    hold_on_key_replaced(app_, live_, manager_, id_);
    return;
  }
  bot_ = manager_.bot_snapshot(id_);
  if (bot_) {
    symbol_ = bot_->config.symbol;
    run_state_at_start_ = bot_->run_state;
  } else if (s_.symbol) {
    symbol_ = *s_.symbol;
  }
  if (symbol_.empty()) return;
  s_.symbol = symbol_;
  now_ = app_.clock().wall_ms();

  auto probe = probe_position(ex_, cred_, symbol_);
  if (!probe) {
    note("liveExchangeCheckFailed");
    blind();
    return finish();
  }
  s_.last_real_qty = probe->qty;
  s_.last_entry_price = probe->entry_price;
  s_.last_unrealized = probe->unrealized;
  s_.last_sync_ms = now_;
  real_ = probe->qty;

  auto rules = ex_.symbol_rules(cred_, symbol_);
  if (!rules) {
    note("liveExchangeCheckFailed");
    blind();
    return finish();
  }
  rules_ = *rules;
  tol_ = tolerance(rules_.step_size);

  // The exchange's price is preferred; the engine's last bar close stands in when it gives none.
  std::optional<double> engine_price;
  if (auto mark = manager_.mark(strategy::MarketKind::Futures, symbol_); mark && mark->close > 0)
    engine_price = mark->close;
  if (auto p = ex_.futures_price(cred_, symbol_); p && *p > 0) {
    price_ = *p;
  } else if (engine_price) {
    price_ = *engine_price;
  } else {
    note("priceUnavailable");
    blind();
    return finish();
  }

  // The flag is still set when an order was sent and its outcome never read, for instance across a
  // restart. The real quantity is then adopted: with synced 0 and real 0.5, synced becomes 0.5.
  // Without this the difference would halt the strategy as a mismatch below.
  if (s_.pending_check) {
    s_.synced_qty = real_;
    s_.pending_check = false;
  }

  cycle_ = manager_.cycle_position(id_);
  // The mark lasts as long as the manager still shows the closed cycle, and goes once that cycle
  // has ended or another has replaced it.
  if (s_.closed_seq && (!cycle_ || cycle_->seq != *s_.closed_seq)) s_.closed_seq.reset();

  const auto venue = venue_of(s_);
  // No finish() is needed after this halt, because the test below sends a halted state into
  // wind_down(), which stores it.
  if (s_.enabled && !s_.halted && !exchange::venue::check_live_venue(venue, exchange::venue::sandbox_enabled()))
    halt("liveVenueNotDryRun", venue);

  if (s_.halted || !bot_) return wind_down();

  // A difference beyond the tolerance means the position changed without this strategy. With 0.3
  // synced, a real 0 is taken as a close on the exchange, while a real 0.1 halts with "0.1 / 0.3"
  // and leaves the position alone.
  const double d = std::fabs(real_ - s_.synced_qty);
  if (d > tol_ && flat(real_)) return exchange_side_close();
  s_.stop_undecided_since.reset();
  if (d > tol_) {
    halt("liveMismatch", text::shortest_decimal(real_) + " / " + text::shortest_decimal(s_.synced_qty));
    return finish();
  }

  double q = cycle_ ? cycle_->signed_qty : 0.0;
  const std::uint32_t seq = cycle_ ? cycle_->seq : s_.seq;
  // A cycle already closed on the live side counts as quantity 0 while its simulated close is
  // still queued. An empty closed_seq equals no number.
  if (s_.closed_seq == seq) q = 0.0;
  // A new cycle is taken up only from flat. Until then s_.seq stays at the old number, so the
  // closing trade is recorded under the cycle it belongs to.
  if (seq != s_.seq) {
    if (!flat(s_.synced_qty)) {
      q = 0.0;  // the position is brought flat before the next cycle is taken up
    } else {
      // A pilot cycle is used up only if it sent an order. With 2 left and orders sent, the count
      // drops to 1 and the new cycle still gets the pilot factor; the next such change gives 0 and
      // a factor of 1. The factor is set once here and holds for the whole cycle, so its size does
      // not jump midway.
      if (s_.order_n != 0 && s_.pilot_cycles_left > 0) --s_.pilot_cycles_left;
      const auto& c = bot_->config;
      const double smallest = strategy::validate::min_order_notional(c);
      s_.cycle_factor =
          s_.pilot_cycles_left > 0 ? pilot_factor(c.leverage, c.budget, smallest, rules_.min_notional) : 1.0;
      s_.seq = seq;
      s_.order_n = 0;
    }
  }
  // A state that has no factor yet holds 0, which would turn each target into 0, so it is read as
  // 1. With a factor of 0.25, a cycle quantity of 2 gives a target of 0.5.
  const double factor = s_.cycle_factor > 0 ? s_.cycle_factor : 1.0;
  const double target = factor * q;

  plan_ = plan_adjustment(s_.synced_qty, target, rules_.step_size, rules_.min_qty, price_, rules_.min_notional);

  // After a long gap the cycle's change is too old to follow at today's price. A gap of exactly
  // 120000 ms still trades, 120001 ms halts. CloseAll is left out of the test, so a position can
  // still be closed after a gap of any length.
  if (s_.blind_since && (plan_.kind == PlanKind::Increase || plan_.kind == PlanKind::Reduce)) {
    const std::uint64_t blind_ms = now_ > *s_.blind_since ? now_ - *s_.blind_since : 0;
    if (blind_ms > kBlindLimitMs) {
      halt("liveMissedOrders");
      return finish();
    }
  }
  s_.blind_since.reset();

  if (plan_.kind == PlanKind::BelowMinimum) {
    // From flat, the wanted position cannot be opened at all, so the cycle is closed and the
    // strategy stopped. With a position already held, only the adjustment is skipped, and the stop
    // upkeep below still runs.
    if (flat(s_.synced_qty) && !flat(q)) {
      close_cycle(app_, manager_, id_, ExitReason::Manual, s_);
      stop_strategy(app_, id_);
      note("liveQtyBelowMinimum");
    } else {
      note("livePartialBelowMinimum");
    }
  } else if (plan_.kind == PlanKind::Increase && s_.prepared_seq != s_.seq) {
    // Preparation runs once per cycle, before its first increase. When it answers false it has
    // already stored the state, so there is no finish() here.
    if (!prepare()) return;
  }
  if (plan_.kind != PlanKind::BelowMinimum) act();

  // Counts failing steps in a row: the third halts if it was an increase. Failed reductions and
  // closes count too but do not halt here, so they are tried again. A step that sent nothing
  // leaves the count as it was.
  if (failed_) {
    ++s_.fail_count;
    if (s_.fail_count >= 3 && plan_.kind == PlanKind::Increase) halt("liveOrderFailed", std::nullopt, false);
  } else if (sent_) {
    s_.fail_count = 0;
  }
  if (sent_) confirm();

  // Taken after confirm(), so the stop is sized to what is held now and not to what was held
  // before the orders.
  const double protect = flat(s_.synced_qty) ? 0.0 : s_.synced_qty;
  const auto cycle_stop = cycle_ ? cycle_->stop : std::nullopt;
  const StopUpkeepResult upkeep = keep_stop(cycle_stop, protect);
  if (upkeep.upkeep == StopUpkeep::PositionGone) return exchange_side_close();
  if (upkeep.upkeep == StopUpkeep::PlacementFailed) {
    note("liveProtectiveStopFailed");
    emergency_close();
  } else if (upkeep.upkeep == StopUpkeep::OthersProtect && upkeep.first_refusal) {
    // Someone else's stop covers the position: it stays as it is, the strategy runs on.
    note("liveProtectiveStopFailed");
  }
  finish();
}

// False when the step ended here; the state was stored as the path requires.
bool Step::prepare() {
  auto hedge = ex_.position_mode(cred_, symbol_);
  if (!hedge) {
    note("liveExchangeCheckFailed");
    store();  // not persisted: nothing was sent
    return false;
  }
  if (*hedge) {
    halt("liveHedgeMode");
    finish();
    return false;
  }
  auto orders = ex_.open_orders(cred_, symbol_);
  if (!orders) {
    note("liveExchangeCheckFailed");
    store();
    return false;
  }
  if (*orders > 0) {
    halt("liveSymbolHasOrders");
    finish();
    return false;
  }
  // A configured leverage of 0 is raised to 1. On the next line && stops at the first refusal, so
  // leverage is not sent when the margin change failed.
  const std::uint8_t leverage = std::max<std::uint8_t>(bot_->config.leverage, 1);
  const bool set = ex_.set_isolated_margin(cred_, symbol_) && ex_.set_leverage(cred_, symbol_, leverage);
  if (!set) {
    note("liveLeverageRejected");
    if (++s_.fail_count >= 3) halt("liveLeverageRejected", std::nullopt, false);
    finish();
    return false;
  }
  // Set only after all checks have passed; setting it earlier would let a later step open the
  // cycle unprepared.
  s_.prepared_seq = s_.seq;
  return true;
}

void Step::act() {
  // The strategy's stop, fitted to the new size by the orders where the venue's stops carry one.
  exchange::ProtectiveFit fit;
  if (s_.stop_algo_id) fit.named.push_back(*s_.stop_algo_id);
  // Runs after each order, before its result is looked at, because a stop may have been replaced
  // even when the order then failed. Skipping it would leave s_ with the id of a stop that is
  // gone.
  const auto followed = [&] { exchange::follow_replacements(fit.replaced, s_.stop_algo_id); };
  switch (plan_.kind) {
    case PlanKind::InSync:
    case PlanKind::BelowMinimum:
      return;
    case PlanKind::CloseAll:
    case PlanKind::Reduce: {
      const bool all = plan_.kind == PlanKind::CloseAll;
      // The flag must be on disk before the order leaves, so that a crash in between makes the
      // next run adopt the real quantity. If it cannot be written, nothing is sent and the flag is
      // taken back.
      s_.pending_check = true;
      if (!stored_before_send()) {
        s_.pending_check = false;
        store();
        return;
      }
      sent_ = true;
      auto r = ex_.close_position(cred_, symbol_, plan_.qty, plan_.side, &fit);
      followed();
      if (r) {
        // For a close, plan_.side is the side held, true for long, and the trade goes the other
        // way: closing 0.4 of a long is recorded as -0.4.
        fill(all ? "close" : "reduce", std::nullopt, r->order_id, signed_exec(*r, !plan_.side), r->avg_price);
      } else {
        note(all ? "liveCloseFailed" : "livePartialFailed", r.error().diagnostic());
        failed_ = true;
      }
      return;
    }
    case PlanKind::Increase:
      break;
  }
  // Marks the start of an exposure only when opening from flat; adding to a held position keeps
  // the earlier time.
  if (flat(s_.synced_qty)) s_.exposure_since_ms = now_;
  // Each part has its own order number, and so its own client order id. The first failure ends the
  // loop, and confirm() then reads how much of the whole was filled.
  for (const double chunk : exchange::live_orders::split_close_qty(plan_.qty, rules_)) {
    ++s_.order_n;
    s_.pending_check = true;
    if (!stored_before_send()) {
      // The number was not used, so it is given back. The pending flag stays set if an earlier
      // part was sent: when part 2 of 2 cannot be stored, order_n returns to 1 and part 1 still
      // waits for its check.
      --s_.order_n;
      s_.pending_check = sent_;
      store();
      return;
    }
    const auto cid = client_order_id(id_, s_.seq, s_.order_n);
    sent_ = true;
    auto r = ex_.market_order(cred_, symbol_, plan_.side, chunk, cid, &fit);
    followed();
    if (!r) {
      note("liveOrderFailed", r.error().diagnostic());
      failed_ = true;
      return;
    }
    fill("open", cid, r->order_id, signed_exec(*r, plan_.side), r->avg_price);
  }
}

void Step::confirm() {
  auto probe = probe_position(ex_, cred_, symbol_);
  // The reading replaces any calculated quantity, which also covers partial fills and orders that
  // reported an error.
  if (probe) {
    s_.synced_qty = probe->qty;
    s_.last_real_qty = probe->qty;
    s_.last_entry_price = probe->entry_price;
    s_.last_unrealized = probe->unrealized;
    s_.pending_check = false;
    return;
  }
  note("liveExchangeCheckFailed");
  // Without a reading, the planned result is assumed only if no order failed; otherwise the old
  // quantity stays. pending_check remains set either way, so the next step that reads the exchange
  // corrects it.
  if (!failed_) s_.synced_qty = expected_after(plan_, s_.synced_qty);
}

void Step::exchange_side_close() {
  using exchange::orders::StopFate;
  const StopFate fate = s_.stop_algo_id ? ex_.stop_fate(cred_, symbol_, *s_.stop_algo_id) : StopFate::NotFired;
  // Whether the stop closed it cannot be read: nothing is recorded yet, and the next step reads again, until the
  // wait is over and the close is recorded as the exchange's.
  if (fate == StopFate::Undecided && !exchange::orders::undecided_wait_over(s_.stop_undecided_since, now_))
    return finish();
  s_.stop_undecided_since.reset();
  const bool stop_filled = fate == StopFate::Fired;
  // The trade itself is not read here, so the price is the stop's level if the stop fired and the
  // current price otherwise. The quantity is the whole synced one with its sign turned: a long of
  // 0.5 is recorded as -0.5. It must be recorded before synced_qty is cleared below.
  const double at = stop_filled && s_.stop_px ? *s_.stop_px : price_;
  fill("external", std::nullopt, 0, -s_.synced_qty, at);
  close_cycle(app_, manager_, id_, stop_filled ? ExitReason::Sl : ExitReason::Stop, s_);
  s_.synced_qty = 0.0;
  s_.stop_algo_id.reset();
  s_.stop_px.reset();
  (void)ex_.cancel_all(cred_, symbol_);
  // A filled stop is a normal end of a cycle, so a strategy that was active runs on. The bot is
  // read again after the close, and only its run state is put back from the start of the step.
  if (stop_filled && strategy::is_active(run_state_at_start_)) {
    if (auto bot = manager_.bot_snapshot(id_)) {
      bot->run_state = run_state_at_start_;
      strategy::engine::persist_bot(app_, *bot);
      manager_.upsert_bot(std::move(*bot));
    }
    note("liveStopFilled");
  } else {
    stop_strategy(app_, id_);
    note("liveClosedOnExchange");
  }
  finish();
}

// Used when no stop could be placed. The close's own answer is ignored and the position read
// afterwards decides: a rest, or a failed read, leaves unprotected set, and wind_down() then
// closes again at each step. The caller must finish().
void Step::emergency_close() {
  const double before = s_.synced_qty;
  (void)ex_.close_position(cred_, symbol_, std::fabs(before), before > 0);
  const auto probe = probe_position(ex_, cred_, symbol_);
  if (probe) {
    fill("close", std::nullopt, 0, probe->qty - before, price_);
    s_.synced_qty = probe->qty;
    s_.last_real_qty = probe->qty;
    s_.unprotected = probe->qty != 0.0;
  } else {
    s_.unprotected = true;
  }
  // What of the strategy's still rests on the symbol (a placement found late, a stop left by a move) goes too.
  (void)cancel_own_protectives(ex_, cred_, symbol_, s_, probe && flat(probe->qty));
  close_cycle(app_, manager_, id_, ExitReason::Stop, s_);
  halt("liveUnprotected");
}

// Follows the real position instead of the cycle, so synced_qty simply takes the reading and no
// mismatch can arise.
void Step::wind_down() {
  const double r = real_;
  s_.synced_qty = r;
  s_.stop_undecided_since.reset();
  // An earlier emergency close did not end flat or could not be checked. The close is repeated
  // each step until a reading shows the position flat, and no stop is tried meanwhile.
  if (s_.unprotected) {
    if (flat(r)) {
      s_.unprotected = false;
      return finish();
    }
    (void)ex_.close_position(cred_, symbol_, std::fabs(r), r > 0);
    if (auto probe = probe_position(ex_, cred_, symbol_)) {
      if (flat(probe->qty)) {
        fill("close", std::nullopt, 0, -r, price_);
        s_.unprotected = false;
      }
      s_.synced_qty = probe->qty;
      s_.last_real_qty = probe->qty;
    }
    note("liveUnprotected");
    return finish();
  }
  const double protect = flat(r) ? 0.0 : r;
  const auto cycle_stop = cycle_ ? cycle_->stop : std::nullopt;
  // When flat, the upkeep runs to clear a leftover stop. With a position, it runs only if the
  // cycle names a stop level or a stop already rests.
  if (flat(r) || cycle_stop || s_.stop_algo_id) {
    const StopUpkeep upkeep = keep_stop(cycle_stop, protect).upkeep;
    if (upkeep == StopUpkeep::PlacementFailed) emergency_close();
    if (upkeep == StopUpkeep::PositionGone) s_.synced_qty = 0.0;  // closed on the exchange meanwhile
  }
  if (!bot_ && !flat(s_.synced_qty)) {
    // The strategy is gone: flatten at market. The trade is recorded like the emergency close's, so the
    // ledger keeps every real execution.
    (void)ex_.close_position(cred_, symbol_, std::fabs(r), r > 0);
    if (auto probe = probe_position(ex_, cred_, symbol_)) {
      fill("close", std::nullopt, 0, probe->qty - r, price_);
      s_.synced_qty = probe->qty;
      s_.last_real_qty = probe->qty;
    }
  }
  // Enabled is what keeps a flat strategy in step_all's list. It is cleared only when the stop is
  // gone as well, or a stop that could not be cancelled would never be tried again.
  if (!bot_ && flat(s_.synced_qty) && !s_.stop_algo_id) s_.enabled = false;
  finish();
}

}  // namespace

void step_live_cycle(lib::App& app, LiveExchange& ex, std::string_view id, std::uint64_t reset_at,
                     const vault::ExchangeCredential& credential) {
  const auto live = app.state<StrategyLiveManager>();
  const auto manager = app.state<StrategyManager>();
  if (!live || !manager) return;
  Step(app, ex, *live, *manager, std::string(id), credential).run(reset_at);
}

// ---- the engine tick's stage ----

void step_all(lib::App& app, LiveExchange& ex) {
  const auto live = app.state<StrategyLiveManager>();
  const auto manager = app.state<StrategyManager>();
  if (!live || !manager) return;
  std::vector<std::string> ids;
  for (const auto& [id, s] : live->snapshot())
    if (engaged(s)) ids.push_back(id);
  if (ids.empty()) return;

  // The ids were gathered before this lock was taken, so each state is read again below and may
  // have changed since.
  std::lock_guard lock(manager->op_lock());
  const auto reset_at = engine::read_vault_reset_live_at(app);
  bool changed = false;
  for (const auto& id : ids) {
    const auto s = live->get(id);
    if (s && blocked_by_key_reset(*s, reset_at)) {
      hold_on_key_replaced(app, *live, *manager, id);
      continue;
    }
    const auto credential = venue_credential(app, s ? venue_of(*s) : std::string("binance"));
    // Without a credential the position cannot be read, so the strategy is marked blind and the
    // loop moves on to the next one. The marks are written to disk once, after the loop.
    if (!credential) {
      const auto bot = manager->bot_snapshot(id);
      manager->push_note(id, bot ? bot->config.symbol : std::string(), "liveVaultLocked", std::nullopt,
                         app.clock().wall_ms());
      mark_blind_since(app, id);
      changed = true;
      continue;
    }
    step_live_cycle(app, ex, id, reset_at, *credential);
  }
  if (changed) persist_states(app);
}

void step_all(lib::App& app) {
  const auto exchanges = app.state<exchange::ExchangeManager>();
  if (!exchanges) return;
  ManagerExchange ex(*exchanges, app.runtime().stop_token());
  step_all(app, ex);
}

}  // namespace velmora::bot::strategy_live
