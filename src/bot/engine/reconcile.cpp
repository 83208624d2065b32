#include "bot/engine/reconcile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "bot/engine/book.hpp"
#include "bot/engine/close.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/live_close.hpp"
#include "bot/engine/live_id.hpp"
#include "bot/engine/live_open.hpp"
#include "bot/engine/market.hpp"
#include "bot/engine/precheck_rules.hpp"
#include "bot/engine/take_profit.hpp"
#include "bot/engine/vault_reset.hpp"
#include "bot/strategy_live/live_use.hpp"
#include "exchange/manager.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/providers/rest.hpp"
#include "exchange/stop_fate.hpp"
#include "exchange/venue.hpp"
#include "exchange/venue/adapter.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/operations.hpp"
#include "json/codec.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "platform/tasks.hpp"
#include "risk/risk.hpp"
#include "signal/manager.hpp"
#include "util/clock.hpp"
#include "util/number.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine {

std::string ascii_alphanumeric(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= limit) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::reconcile {
namespace {

namespace bh = exchange::providers::binance_http;

std::string exchange_key(std::string_view symbol) { return "exchange:" + std::string(symbol); }

bool own_form(std::string_view id) {
  if (id.size() != 32 && id.size() != 34) return false;
  return std::all_of(id.begin() + 2, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const ExchangeAmount* first_pair(std::span<const ExchangeAmount> amounts, std::string_view symbol) {
  const auto it = std::ranges::find(amounts, symbol, &ExchangeAmount::symbol);
  return it == amounts.end() ? nullptr : &*it;
}

std::string expected_id(std::string_view signal_id, std::string_view exchange_id) {
  return exchange::venue::client_order_id(exchange_id, "vq" + ascii_alphanumeric(signal_id, 34));
}

live::Pacing pacing_of(lib::App& app) { return live::Pacing{live::kRetryPause, app.runtime().stop_token()}; }

std::optional<OpenPosition> book_position(const BotManager& bots, const OpenPosition& p) {
  for (auto& q : bots.positions())
    if (q.signal_id == p.signal_id && q.bot_kind == p.bot_kind) return std::move(q);
  return std::nullopt;
}

// A position booked at what had filled while its entry was still filling: once the exchange holds a different
// amount, the entry order (by its client id) tells how much is the bot's own, and the book takes that. A
// difference that the entry does not explain (the user's own trades) is left to the user.
void fit_to_entry(lib::App& app, BotManager& bots, exchange::ExchangeManager& ex,
                  const vault::ExchangeCredential& credential, const OpenPosition& p, double held) {
  const double tolerance = std::max(p.qty, 1.0) * 1e-9;
  if (!(p.qty > 0.0) || p.partial_qty > 0.0 || std::abs(held - p.qty) <= tolerance) return;
  const auto stop = app.runtime().stop_token();
  const auto status =
      exchange::orders::order_status(ex, credential, p.symbol, live::client_order_id(p.signal_id), stop);
  if (!status || !status->filled) return;
  const exchange::MarketFill& fill = status->fill;
  if (std::abs(fill.executed_qty - p.qty) <= tolerance || fill.executed_qty > held + tolerance) return;
  const auto claim = book::ClaimGuard::claim_if_held(bots, p.signal_id, p.bot_kind);
  if (!claim) return;
  std::optional<OpenPosition> current = book_position(bots, p);
  // Changed meanwhile (closed in part, sized again): the next pass looks again.
  if (!current || current->qty != p.qty || current->partial_qty > 0.0) return;
  current->qty = fill.executed_qty;
  current->entry = fill.avg_price;
  current->notional_usdt = fill.avg_price * fill.executed_qty;
  if (current->capital > 0.0) current->effective_leverage = current->notional_usdt / current->capital;
  if (fill.order_id > 0) current->entry_order_id = fill.order_id;
  if (!bots.replace_position(*current)) return;
  book::persist_position(app, *current);
  // Sized orders placed again for what is held take new ids: the book names them, so a fire is recorded as its own.
  // Its own are told by the ids it names, whatever the registries still know.
  std::vector<std::int64_t> named;
  for (const auto& id : {current->stop_algo_id, current->tp_algo_id})
    if (id) named.push_back(*id);
  if (const auto replaced = exchange::orders::fit_protectives(ex, credential, p.symbol, stop, named);
      replaced && !replaced->empty()) {
    for (std::optional<std::int64_t>* id : {&current->stop_algo_id, &current->tp_algo_id})
      exchange::follow_replacements(*replaced, *id);
    if (bots.replace_position(*current)) book::persist_position(app, *current);
  }
  bots.push_recent(p.symbol, "liveEntryFilledLater");
}

// The account's signed amount of the position's symbol now (0 when it holds none), none when unread.
std::optional<double> amount_now(exchange::ExchangeManager& ex, const vault::ExchangeCredential& credential,
                                 const OpenPosition& p, std::stop_token stop) {
  const auto account = exchange::orders::account_snapshot(ex, credential, std::move(stop));
  if (!account) return std::nullopt;
  const auto row = std::ranges::find(account->positions, p.symbol, &exchange::PositionRow::symbol);
  return row == account->positions.end() ? 0.0 : row->position_amt;
}

// What of an amount is held on the book's side: 0 when flat or reversed.
double on_side(const OpenPosition& p, double amount) {
  return amount != 0.0 && (amount > 0.0) == (p.direction == Direction::Long) ? std::abs(amount) : 0.0;
}

// The position as the exchange holds it now: its size on the book's side, none when flat, reversed or unread.
std::optional<double> held_size(exchange::ExchangeManager& ex, const vault::ExchangeCredential& credential,
                                const OpenPosition& p, std::stop_token stop) {
  const auto amount = amount_now(ex, credential, p, std::move(stop));
  if (!amount || on_side(p, *amount) == 0.0) return std::nullopt;
  return on_side(p, *amount);
}

// Where the position's stop belongs now, as it is placed: on the tick (a tick of 0 leaves the level as it is).
double stop_level(const OpenPosition& p, const exchange::SymbolRules& rules) {
  const double level = p.stop_at_breakeven ? p.entry : p.sl;
  return rules.tick_size > 0 ? live::nearest_tick(level, rules.tick_size) : level;
}

// Two triggers within half a tick are one price.
double level_tolerance(double level, const exchange::SymbolRules& rules) {
  return rules.tick_size > 0 ? rules.tick_size / 2 : 1e-9 * std::fabs(level);
}

using exchange::newest_listed;

// Nothing to do: the book's stop is the one own stop listed, and no own take-profit other than the book's rests.
bool settled(const exchange::ProtectiveListing& listing, const OpenPosition& p) {
  std::size_t stops = 0, takes = 0;
  for (const auto& o : listing.orders) {
    const auto& booked = o.take_profit ? p.tp_algo_id : p.stop_algo_id;
    if (!booked || o.id != *booked) return false;
    ++(o.take_profit ? takes : stops);
  }
  return stops == 1 && takes <= 1;
}

exchange::ListingAsk ask_for(const OpenPosition& p, bool with_others) {
  exchange::ListingAsk ask{.prune = true};
  for (const auto& id : {p.stop_algo_id, p.tp_algo_id})
    if (id) ask.named.push_back(*id);
  if (with_others) ask.others_closing_long = p.direction == Direction::Long;
  // As placed; the venue's listing puts them on its tick.
  ask.stop_level = p.stop_at_breakeven ? p.entry : p.sl;
  if (p.tp > 0) ask.take_level = p.tp;
  return ask;
}

// An own stop at the level that covers the held size, the newest of them.
const exchange::OwnProtective* fitting_stop(const exchange::ProtectiveListing& listing, double level,
                                            double tolerance, double held) {
  std::vector<const exchange::OwnProtective*> fitting;
  for (const auto& o : listing.orders)
    if (!o.take_profit && std::abs(o.trigger - level) <= tolerance + 1e-12 && exchange::covers_held(o, held))
      fitting.push_back(&o);
  return newest_listed(fitting);
}

// What became of one stop placement: its id; a refusal (the venue's answer, none when nothing was sent); lost (its
// reply gone and the lookup found nothing: not placed); or nothing known yet (the next pass decides).
struct Placement {
  std::optional<std::int64_t> id;
  bool undecided = false;
  std::optional<std::int64_t> take_id;  // a take-profit placed in the same order
  bool lost = false;
  std::optional<bh::BinanceError> refusal;
};

// The placement looks up an order whose answer it lost: what it does not find was not placed. A lookup that could
// not read the venue, or a request turned away unapplied, leaves the outcome to the next pass.
Placement placement_of(const bh::BinanceResult<std::int64_t>& sent) {
  if (sent) return {*sent};
  const bh::BinanceError& e = sent.error();
  if (exchange::orders::unconfirmed_key(e) || e.kind == bh::BinanceError::Kind::RateLimited) return {.undecided = true};
  if (exchange::orders::placement_lost(e)) return {.lost = true};
  return {.refusal = e};
}

class StopPlacer {
 public:
  StopPlacer(exchange::ExchangeManager& ex, const vault::ExchangeCredential& credential, const OpenPosition& p,
             const exchange::SymbolRules& rules, double held, std::stop_token stop)
      : ex_(ex), credential_(credential), p_(p), rules_(rules), held_(held), stop_(std::move(stop)),
        level_(stop_level(p, rules)) {}

  double level() const { return level_; }

  // The venue's own stop for the whole position. On Binance, which takes one close-position stop of a direction
  // only, a reduce-only stop sized to what is held where one already rests (anyone's), where the close-position
  // form is refused, and at breakeven, as a stop move places it there.
  Placement place(const exchange::ProtectiveListing& listing) {
    if (exchange::venue::venue_mode(p_.exchange_id) != exchange::venue::VenueMode::Binance)
      return attempt(exchange::orders::place_protective(ex_, credential_, p_.symbol, level_, is_long(), false, stop_));
    const bool close_stop_rests = std::ranges::any_of(listing.orders, exchange::closes_whole) ||
                                  std::ranges::any_of(listing.others, exchange::closes_whole);
    if (!p_.stop_at_breakeven && !close_stop_rests) {
      Placement whole =
          attempt(exchange::orders::place_protective(ex_, credential_, p_.symbol, level_, is_long(), false, stop_));
      // Only a refusal of the close-position form leads to the sized one; a lost one is sent again as it was.
      if (!whole.refusal) return whole;
    }
    const double size = exchange::orders::sized_quantity(held_, rules_);
    if (!(size > 0)) return {};
    return attempt(exchange::orders::place_sized_protective(ex_, credential_, p_.symbol, level_, is_long(), false,
                                                            size, stop_));
  }

 private:
  bool is_long() const { return p_.direction == Direction::Long; }

  static Placement attempt(const bh::BinanceResult<std::int64_t>& sent) { return placement_of(sent); }

  exchange::ExchangeManager& ex_;
  const vault::ExchangeCredential& credential_;
  const OpenPosition& p_;
  const exchange::SymbolRules& rules_;
  double held_;
  std::stop_token stop_;
  double level_;
};

// The stop again where the venue keeps it with the position; none on the other venues. OKX: one "oco", the stop at
// the level with the book's take-profit unless an own one rests (the stop alone where the take-profit is refused,
// a reduce-only stop sized to what is held beside someone's close-the-position order). Someone's
// close-the-position stop protects already, so nothing is sent. Bybit: the stopLoss only into an empty slot; a
// level someone set there is theirs, and it protects.
std::optional<Placement> kept_with_position(exchange::ExchangeManager& ex, const vault::ExchangeCredential& credential,
                                            const OpenPosition& p, const exchange::ProtectiveListing& listing,
                                            const exchange::SymbolRules& rules, double level,
                                            const std::stop_token& stop) {
  const bool okx = p.exchange_id == "okx", bybit = p.exchange_id == "bybit";
  if ((!okx && !bybit) || exchange::venue::venue_mode(p.exchange_id) != exchange::venue::VenueMode::Adapter)
    return std::nullopt;
  const bool is_long = p.direction == Direction::Long;
  const auto stop_of = [](const exchange::OwnProtective& o) { return !o.take_profit; };
  if (bybit) {
    if (std::ranges::any_of(listing.orders, stop_of) || std::ranges::any_of(listing.others, stop_of))
      return Placement{.undecided = true};
    return placement_of(exchange::orders::place_protective(ex, credential, p.symbol, level, is_long, false, stop));
  }
  const auto closing_stop = [](const exchange::OwnProtective& o) { return !o.take_profit && o.closes_position; };
  if (std::ranges::any_of(listing.others, closing_stop)) return Placement{};
  const bool own_take = std::ranges::any_of(listing.orders, &exchange::OwnProtective::take_profit);
  const double take =
      own_take || !(p.tp > 0) ? 0.0 : rules.tick_size > 0 ? live::nearest_tick(p.tp, rules.tick_size) : p.tp;
  const auto both =
      exchange::venue::venue_adapter()->place_stop_and_take(ex, credential, p.symbol, level, take, is_long, stop);
  // Refused beside someone's close-the-position order, the placement has placed the stop sized already.
  if (both) return Placement{.id = both->stop_id, .take_id = both->take_id};
  return placement_of(bh::BinanceResult<std::int64_t>(bh::failure(both.error())));
}

// What the tidy keeps of a position's stop placements, as things stood at each (its level, the size held and the
// orders listed): the last one refused, the lost ones in a row, and whether the last was refused for no position
// while one was held.
struct StopMemory {
  std::optional<exchange::StopAttempt> refused;
  std::optional<exchange::LostPlacements> lost;
  bool refused_no_position = false;
};

// By "<exchange> <symbol> <signal>", in the application's memory only: after a restart a refusal is tried once more.
class StopMemories {
 public:
  StopMemory get(const std::string& key) const {
    std::lock_guard lk(mu_);
    const auto it = kept_.find(key);
    return it == kept_.end() ? StopMemory{} : it->second;
  }
  void put(const std::string& key, StopMemory memory) {
    std::lock_guard lk(mu_);
    kept_[key] = std::move(memory);
  }
  void forget(const std::string& key) {
    std::lock_guard lk(mu_);
    kept_.erase(key);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, StopMemory> kept_;
};

StopMemories& stop_memories(lib::App& app) {
  (void)app.try_manage(std::make_shared<StopMemories>());
  return *app.state<StopMemories>();
}

// A book position the exchange no longer holds, under its claim: its trade recorded, or nothing yet while what
// closed it cannot be read.
void close_gone(lib::App& app, const vault::ExchangeCredential& credential, const OpenPosition& p,
                const std::stop_token& stop) {
  const double price = current_price(p.exchange_id, p.symbol, false, app, stop).value_or(p.entry);
  if (auto trade = live_close::closed_on_exchange(app, credential, p, price)) book::record_trade(app, p, *trade);
}

// A live position rests with exactly one stop of the application's own, at its level, and at most one own
// take-profit: a stop left beside the new one by a move whose cancel failed (or whose old stop already sat at the
// new price), a take-profit whose placement reply was lost, a stop cancelled by hand. The last stop is never
// cancelled: when the book's is gone (and did not fire), a fitting own stop is adopted or a new one placed first.
// A position is closed at market only when no stop of anyone's rests for it and none can be placed; then only the
// application's own orders of the symbol are cancelled. Works under the position's claim, so a close or stop move
// running elsewhere is never raced. Not on a symbol a live strategy trades, nor one that two book positions share.
void tidy_protection(lib::App& app, BotManager& bots, exchange::ExchangeManager& ex,
                     const vault::ExchangeCredential& credential, const OpenPosition& p,
                     std::span<const OpenPosition> live) {
  const auto same_symbol = [&](const OpenPosition& q) {
    return q.exchange_id == p.exchange_id && q.symbol == p.symbol;
  };
  if (std::ranges::count_if(live, same_symbol) > 1 || strategy_live::symbol_in_live_use(app, p.symbol)) return;
  const auto stop = app.runtime().stop_token();
  // A first look without the claim: most passes find the position's own orders as the book has them, and a close
  // asked meanwhile is not held up by a pass that does nothing.
  {
    const auto booked = book_position(bots, p);
    if (!booked) return;
    const auto look = exchange::orders::own_protectives(ex, credential, p.symbol, ask_for(*booked, false), stop);
    if (!look || !look->managed || settled(*look, *booked)) return;
  }
  const auto claim = book::ClaimGuard::claim_if_held(bots, p.signal_id, p.bot_kind);
  if (!claim) return;
  auto current = book_position(bots, p);
  // An unprotected position is the book pass's to close.
  if (!current || !current->live || current->unprotected) return;
  const auto held = held_size(ex, credential, *current, stop);
  if (!held) return;
  const auto listing = exchange::orders::own_protectives(ex, credential, p.symbol, ask_for(*current, true), stop);
  if (!listing || !listing->managed) return;

  std::vector<const exchange::OwnProtective*> stops, takes;
  for (const auto& o : listing->orders) (o.take_profit ? takes : stops).push_back(&o);
  const auto with_id = [](const std::vector<const exchange::OwnProtective*>& orders, std::optional<std::int64_t> id) {
    std::vector<const exchange::OwnProtective*> out;
    if (id)
      for (const auto* o : orders)
        if (o->id == *id) out.push_back(o);
    return out;
  };
  const auto save = [&] {
    if (bots.replace_position(*current)) book::persist_position(app, *current);
  };

  // A position read made now: flat, the position closed on the exchange and its trade is recorded (once what closed
  // it can be read); still open on its side, the tidy goes on.
  const auto still_open = [&] {
    const auto amount = amount_now(ex, credential, *current, stop);
    if (amount && *amount == 0.0) close_gone(app, credential, *current, stop);
    return amount && on_side(*current, *amount) > 0.0;
  };

  // Several orders can answer to the book's id where the venue lists them by kind and trigger only: the newer stays.
  const exchange::OwnProtective* kept_stop = newest_listed(with_id(stops, current->stop_algo_id));
  if (!kept_stop) {
    // Fired, or unreadable: the position read after it decides. Still open on its side, that stop did not close it,
    // and the stop is put back as for one that did not fire.
    if (live_close::protection_fate(ex, credential, *current, stop).closing() && !still_open()) return;
    const auto rules = exchange::orders::symbol_rules(ex, credential, p.symbol, stop);
    if (!rules) return;
    StopPlacer placer(ex, credential, *current, *rules, *held, stop);
    const std::string memory_key = p.exchange_id + " " + p.symbol + " " + p.signal_id;
    const double tick = rules->tick_size;
    const exchange::StopAttempt attempt = exchange::stop_attempt(placer.level(), *held, &*listing);
    StopMemory memory = stop_memories(app).get(memory_key);
    if ((kept_stop = fitting_stop(*listing, placer.level(), level_tolerance(placer.level(), *rules), *held))) {
      current->stop_algo_id = kept_stop->id;
      stop_memories(app).forget(memory_key);
    } else {
      // Refused before as it stands now, or lost three times in a row: not sent again until its level, the size or
      // the orders listed change.
      const bool held_back = (memory.refused && exchange::same_attempt(*memory.refused, attempt, tick)) ||
                             exchange::lost_held(memory.lost, attempt, tick);
      Placement placed;
      if (!held_back) {
        const auto on_position =
            kept_with_position(ex, credential, *current, *listing, *rules, placer.level(), stop);
        placed = on_position ? *on_position : placer.place(*listing);
      }
      if (placed.undecided) return;
      if (placed.lost) {
        // Not placed: sent again by the next pass.
        exchange::count_lost(memory.lost, attempt, tick);
        memory.refused_no_position = false;
        stop_memories(app).put(memory_key, std::move(memory));
        return;
      }
      if (placed.refusal) {
        if (!still_open()) return;
        // Refused for want of a position while one reads held: the read may lag a close. Only the next placement
        // refused the same way counts as a refusal.
        if (exchange::orders::refusal_says_no_position(*placed.refusal, p.exchange_id) &&
            !memory.refused_no_position) {
          stop_memories(app).put(memory_key, StopMemory{.refused_no_position = true});
          return;
        }
      }
      if (placed.id) stop_memories(app).forget(memory_key);
      else if (!held_back) stop_memories(app).put(memory_key, StopMemory{.refused = attempt});
      if (!placed.id) {
        const auto protects = [&](const exchange::OwnProtective& o) {
          return !o.take_profit && exchange::covers_held(o, *held);
        };
        // A stop still rests (the user's, or an own one at another level): nothing is closed, nothing cancelled.
        if (std::ranges::any_of(listing->orders, protects) || std::ranges::any_of(listing->others, protects)) {
          bots.record_skip_once(p.bot_kind, p.signal_id, p.symbol, "liveProtectiveStopFailed", std::nullopt);
          return;
        }
        const double price = current_price(p.exchange_id, p.symbol, false, app, stop).value_or(current->entry);
        if (live::flatten_keeping_others(p.symbol, *held, ex, credential, current->direction == Direction::Long,
                                         listing->orders, pacing_of(app))) {
          live_close::record_unprotected(app, credential, *current, price);
          return;
        }
        current->unprotected = true;
        save();
        bots.push_recent(p.symbol, "liveUnprotected");
        return;
      }
      // Placed after the listing was read: every own stop listed is one too many.
      current->stop_algo_id = placed.id;
      if (placed.take_id) current->tp_algo_id = placed.take_id;
    }
    save();
  }

  bool cancel_failed = false;
  const auto cancel = [&](const exchange::OwnProtective* o) {
    if (!exchange::orders::cancel_listed(ex, credential, p.symbol, *o, stop)) cancel_failed = true;
  };
  for (const auto* o : stops)
    if (o != kept_stop) cancel(o);
  // The book's take-profit, else the newest own one resting (a placement whose reply was lost).
  const exchange::OwnProtective* kept_take = newest_listed(with_id(takes, current->tp_algo_id));
  if (!kept_take && (kept_take = newest_listed(takes))) {
    current->tp_algo_id = kept_take->id;
    save();
  }
  for (const auto* o : takes)
    if (o != kept_take) cancel(o);
  if (cancel_failed)
    bots.record_skip_once(p.bot_kind, p.signal_id, p.symbol, "liveStaleStopCancelFailed", std::nullopt);
}

}  // namespace

std::vector<ExchangeAmount> exchange_amounts(std::span<const exchange::PositionRow> positions) {
  std::vector<ExchangeAmount> out;
  out.reserve(positions.size());
  for (const auto& p : positions) out.push_back({p.symbol, p.position_amt});
  return out;
}

Classification classify_positions(std::string_view exchange_id, std::span<const OpenPosition> live,
                                  std::span<const ExchangeAmount> amounts) {
  Classification out;
  const auto ours = [&](const OpenPosition& p) { return p.live && p.exchange_id == exchange_id; };
  for (const OpenPosition& p : live) {
    if (!ours(p)) continue;
    const ExchangeAmount* pair = first_pair(amounts, p.symbol);
    if (!pair || pair->amount == 0.0) {
      out.gone.push_back(p.signal_id);
    } else if ((pair->amount > 0.0) == (p.direction == Direction::Short)) {
      out.mismatched.push_back(p.symbol);
    }
  }
  for (const ExchangeAmount& a : amounts) {
    if (a.amount == 0.0) continue;
    const bool covered =
        std::ranges::any_of(live, [&](const OpenPosition& p) { return ours(p) && p.symbol == a.symbol; });
    if (!covered) out.untracked.push_back(a.symbol);
  }
  return out;
}

std::vector<std::string> key_reset_ids(std::span<const OpenPosition> live, std::span<const std::string> gone,
                                       std::uint64_t reset_at) {
  std::vector<std::string> out;
  if (reset_at == 0) return out;
  for (const std::string& id : gone) {
    const bool held = std::ranges::any_of(live, [&](const OpenPosition& p) {
      return p.signal_id == id && p.opened_at <= reset_at;
    });
    if (held && std::ranges::find(out, id) == out.end()) out.push_back(id);
  }
  return out;
}

std::vector<OpenPosition> claim_gone(BotManager& bots, std::span<const OpenPosition> live,
                                     std::span<const std::string> gone) {
  std::vector<OpenPosition> out;
  for (const OpenPosition& p : live) {
    if (std::ranges::find(gone, p.signal_id) == gone.end()) continue;
    if (!close_claim::claim(bots, p.signal_id, p.bot_kind)) continue;
    if (!bots.has_position(p.signal_id, p.bot_kind)) {
      close_claim::release(bots, p.signal_id, p.bot_kind);
      continue;
    }
    out.push_back(p);
  }
  return out;
}

void reconcile_account(lib::App& app, const std::string& exchange_id, const std::vector<OpenPosition>& live) {
  const auto bots = app.state<BotManager>();
  const auto vault = app.state<vault::VaultManager>();
  const auto ex = app.state<exchange::ExchangeManager>();
  if (!bots || !ex) return;
  const auto stop = app.runtime().stop_token();

  const auto credential = vault ? vault->credential(exchange_id) : std::nullopt;
  if (!credential) {
    for (const OpenPosition& p : live)
      if (p.exchange_id == exchange_id)
        bots->record_skip_once(p.bot_kind, p.signal_id, p.symbol, "liveVaultLocked", {});
    return;
  }
  const auto snapshot = exchange::orders::account_snapshot(*ex, *credential, stop);
  if (!snapshot) {
    bots->push_recent("", "liveReconcileFailed");
    return;
  }
  const std::vector<ExchangeAmount> amounts = exchange_amounts(snapshot->positions);
  Classification c = classify_positions(exchange_id, live, amounts);

  const std::vector<std::string> held = key_reset_ids(live, c.gone, read_vault_reset_live_at(app));
  for (const OpenPosition& p : live)
    if (std::ranges::find(held, p.signal_id) != held.end())
      bots->record_skip_once(p.bot_kind, p.signal_id, p.symbol, "liveKeyReplacedFlat", {});
  std::erase_if(c.gone, [&](const std::string& id) { return std::ranges::find(held, id) != held.end(); });

  for (const OpenPosition& p : claim_gone(*bots, live, c.gone)) {
    try {
      close_gone(app, *credential, p, stop);
    } catch (...) {
      close_claim::release(*bots, p.signal_id, p.bot_kind);
      throw;
    }
    close_claim::release(*bots, p.signal_id, p.bot_kind);
  }

  for (const std::string& symbol : c.mismatched)
    bots->record_skip_once(BotKind::Futures, exchange_key(symbol), symbol, "liveDirectionMismatch", {});
  for (const OpenPosition& p : live) {
    if (p.exchange_id != exchange_id || std::ranges::find(c.gone, p.signal_id) != c.gone.end()) continue;
    const ExchangeAmount* pair = first_pair(amounts, p.symbol);
    if (!pair || pair->amount == 0.0 || (pair->amount > 0.0) != (p.direction == Direction::Long)) continue;
    // Held again: a wait for an unreadable close, begun on a read that lagged, starts anew when it next goes flat.
    if (p.fate_undecided_since)
      if (const auto claim = book::ClaimGuard::claim_if_held(*bots, p.signal_id, p.bot_kind))
        live_close::keep_undecided_since(app, p, std::nullopt);
    fit_to_entry(app, *bots, *ex, *credential, p, std::abs(pair->amount));
    tidy_protection(app, *bots, *ex, *credential, p, live);
  }
  for (const std::string& symbol : c.untracked)
    handle_untracked(app, *credential, symbol, first_pair(amounts, symbol)->amount);
}

// ---- untracked exchange positions --------------------------------------------------------------------------

std::vector<std::string> expected_client_ids(std::span<const signal::Signal> signals, std::string_view exchange_id) {
  std::vector<std::string> out;
  out.reserve(signals.size());
  for (const auto& s : signals) out.push_back(expected_id(s.id, exchange_id));
  return out;
}

Result<std::vector<HistoryOrder>> average_fill(std::string_view reply) {
  const auto raw = json::read_text<std::vector<exchange::RawRecentOrder>>(reply);
  if (!raw) return std::unexpected(raw.error());
  std::vector<HistoryOrder> out;
  out.reserve(raw->size());
  for (const auto& r : *raw) {
    const auto decimal = [](const std::optional<std::string>& text) -> Result<std::optional<double>> {
      if (!text) return std::optional<double>{};
      const auto v = exchange::providers::rest::parse_decimal(*text);
      if (!v) return fail("unreadable decimal");
      return std::optional<double>(*v);
    };
    const auto executed = exchange::providers::rest::parse_decimal(r.executed_qty);
    const auto avg = decimal(r.avg_price);
    const auto cum = decimal(r.cum_quote);
    if (!executed || !avg || !cum) return fail("unreadable decimal");
    HistoryOrder h{r.client_order_id, r.status, r.order_id, 0.0, *executed, r.update_time, r.side == "BUY",
                   r.reduce_only || r.close_position};
    if (*avg && **avg > 0.0) h.avg_price = **avg;
    else if (*cum && **cum > 0.0 && *executed > 0.0) h.avg_price = **cum / *executed;
    out.push_back(std::move(h));
  }
  return out;
}

std::vector<HistoryOrder> venue_order_fills(std::span<const exchange::venue::adapter::VenueOrder> orders,
                                            double contract_size) {
  std::vector<HistoryOrder> out;
  out.reserve(orders.size());
  for (const auto& o : orders) {
    HistoryOrder h;
    h.client_order_id = o.client_order_id.value_or("");
    h.status = std::string(exchange::venue::adapter::order_status_text(o.raw));
    h.order_id = exchange::venue::adapter::order_id_number(o.id.value_or(""));
    h.avg_price = o.average ? *o.average : o.price.value_or(0.0);
    h.executed_qty = o.filled.value_or(0.0) * contract_size;
    const std::int64_t t = o.last_update_timestamp ? *o.last_update_timestamp : o.timestamp.value_or(0);
    h.update_time = t > 0 ? static_cast<std::uint64_t>(t) : 0;
    h.is_buy = o.side && *o.side == "buy";
    h.reduce_only = o.reduce_only.value_or(false);
    out.push_back(std::move(h));
  }
  return out;
}

std::optional<OwnEntryFill> own_entry_fill(double amount, std::span<const HistoryOrder> orders,
                                           std::span<const std::string> expected) {
  if (!std::isfinite(amount) || amount == 0.0) return std::nullopt;
  const HistoryOrder* latest = nullptr;
  for (const HistoryOrder& o : orders) {
    if (!(o.executed_qty > 0.0)) continue;
    // Ties go to the greater order id, then to the one later in the list.
    if (!latest || std::tie(o.update_time, o.order_id) >= std::tie(latest->update_time, latest->order_id)) latest = &o;
  }
  if (!latest) return std::nullopt;
  const HistoryOrder& o = *latest;
  if (!o.client_order_id.starts_with("vq")) return std::nullopt;
  if (!own_form(o.client_order_id) && std::ranges::find(expected, o.client_order_id) == expected.end())
    return std::nullopt;
  if (o.reduce_only || o.is_buy != (amount > 0.0)) return std::nullopt;
  const double size = std::abs(amount);
  if (!(std::abs(o.executed_qty - size) <= std::max(size, 1.0) * 1e-9)) return std::nullopt;
  if (!(o.avg_price > 0.0)) return std::nullopt;
  return OwnEntryFill{o.client_order_id, o.order_id, o.avg_price, o.executed_qty, o.update_time};
}

std::optional<signal::Signal> signal_for_fill(const OwnEntryFill& fill, std::string_view symbol,
                                              std::span<const signal::Signal> signals, std::string_view exchange_id) {
  for (const auto& s : signals)
    if (s.symbol == symbol && expected_id(s.id, exchange_id) == fill.client_order_id) return s;
  return std::nullopt;
}

bool adoptable(double amount, const OwnEntryFill& fill, const signal::Signal* s, bool eligible,
               std::optional<double> price, std::uint8_t effective_leverage) {
  if (!s || !eligible) return false;
  const bool is_long = s->direction == Direction::Long;
  if (is_long ? !(amount > 0.0) : !(amount < 0.0)) return false;
  if (s->tp.empty()) return false;
  const double entry = s->entry, sl = s->sl, tp = s->tp.front();
  const auto usable = [](double v) { return std::isfinite(v) && v > 0.0; };
  if (!usable(entry) || !usable(sl) || !usable(tp)) return false;
  if (is_long ? !(sl < entry && entry < tp) : !(tp < entry && entry < sl)) return false;
  if (price && (is_long ? !(*price > sl) : !(*price < sl))) return false;
  const double d = std::abs(fill.avg_price - sl) / fill.avg_price;
  const double lev = std::max(1.0, static_cast<double>(effective_leverage));
  return !std::isnan(d) && d < (1.0 / lev - 0.025) * 0.9;
}

void report_untracked(BotManager& bots, std::string_view symbol) {
  bots.record_skip_once(BotKind::Futures, exchange_key(symbol), symbol, "untrackedExchangePosition", {});
}

Result<std::vector<HistoryOrder>> order_history(lib::App& app, const vault::ExchangeCredential& credential,
                                                std::string_view symbol) {
  const auto ex = app.state<exchange::ExchangeManager>();
  if (!ex) return fail("no order path for this exchange");
  const auto stop = app.runtime().stop_token();
  if (credential.exchange_id == "binance") {
    // The symbol comes from the account; anything but letters and digits could change the request.
    if (!bh::check_symbol(symbol)) return fail("invalid symbol");
    const std::string query = "symbol=" + std::string(symbol) + "&limit=50&timestamp=" +
                              std::to_string(bh::server_now_ms());
    const auto reply = bh::signed_request(ex->client(), "GET", "/fapi/v1/allOrders", query, credential, stop);
    if (!reply) return fail(reply.error().diagnostic());
    return average_fill(*reply);
  }
  if (exchange::venue::multi::is_supported(credential.exchange_id)) {
    const auto closed = exchange::venue::venue_adapter()->closed_orders(*ex, credential, symbol, stop);
    if (!closed) return fail(closed.error().diagnostic());
    std::vector<exchange::venue::adapter::VenueOrder> orders;
    exchange::venue::adapter::append_orders(closed->orders, orders);
    return venue_order_fills(orders, closed->contract_size);
  }
  return fail("no order path for this exchange");
}

void handle_untracked(lib::App& app, const vault::ExchangeCredential& credential, const std::string& symbol,
                      double amount) {
  const auto bots = app.state<BotManager>();
  const auto ex = app.state<exchange::ExchangeManager>();
  if (!bots || !ex) return;
  // Another contract of a base (inverse, dated, other settlement) is never ours to adopt or close.
  if (symbol.empty() || symbol.find('/') != std::string::npos) {
    report_untracked(*bots, symbol);
    return;
  }
  if (strategy_live::symbol_in_live_use(app, symbol)) return;
  // The entry journal's recovery settles its own entries.
  if (journal::holds_symbol(app, credential.exchange_id, symbol)) return;
  const auto signals_manager = app.state<signal::SignalManager>();
  const std::vector<signal::Signal> signals =
      signals_manager ? signals_manager->recent() : std::vector<signal::Signal>{};
  const std::string& venue = credential.exchange_id;
  const std::vector<std::string> expected = expected_client_ids(signals, venue);

  std::optional<OwnEntryFill> fill;
  if (const auto history = order_history(app, credential, symbol)) fill = own_entry_fill(amount, *history, expected);
  if (!fill) {
    report_untracked(*bots, symbol);
    return;
  }
  if (const std::uint64_t reset_at = read_vault_reset_live_at(app); reset_at != 0 && fill->update_time <= reset_at) {
    bots->record_skip_once(BotKind::Futures, exchange_key(symbol), symbol, "liveKeyResetUntracked", {});
    return;
  }

  const std::uint64_t now = app.clock().wall_ms();
  std::optional<BotConfig> config = bots->running_config(BotKind::Futures);
  if (config && (config->exchange_id != venue || !precheck_rules::trades_live(*config, BotKind::Futures)))
    config.reset();
  const bool eligible = config && bots->tripped_day() != utc_day_start(now);
  std::uint8_t leverage = 1;
  if (config) {
    const auto risk = app.state<risk::RiskManager>();
    const std::uint8_t cap = risk ? risk->limits().max_leverage : config->leverage;
    leverage = std::max<std::uint8_t>(1, config->leverage == 0 ? 1 : std::min(config->leverage, cap));
  }
  std::uint8_t effective = leverage;
  const double notional = fill->avg_price * fill->executed_qty;
  if (config && config->capital > 0.0 && notional > 0.0)
    effective = util::checked_integer<std::uint8_t>(
                    std::max(1.0, std::min(std::ceil(notional / config->capital), static_cast<double>(leverage))))
                    .value_or(leverage);

  const std::optional<signal::Signal> s = signal_for_fill(*fill, symbol, signals, venue);
  // The entry as it filled, for the trade a flattening leaves; without its signal it is named by its client id.
  const auto flattened = [&] {
    OpenPosition p;
    p.signal_id = s ? s->id : fill->client_order_id;
    p.bot_kind = BotKind::Futures;
    p.exchange_id = venue;
    p.symbol = symbol;
    p.direction = amount > 0.0 ? Direction::Long : Direction::Short;
    p.leverage = leverage;
    p.capital = config ? config->capital : 0.0;
    p.opened_at = fill->update_time != 0 ? fill->update_time : now;
    if (s) {
      p.sl = s->sl;
      p.tp = s->tp.empty() ? 0.0 : s->tp.front();
    }
    return live_close::with_fill(p, exchange::MarketFill{fill->order_id, fill->avg_price, fill->executed_qty});
  };
  const std::optional<double> price = current_price(venue, symbol, false, app, app.runtime().stop_token());
  const live::Pacing pacing = pacing_of(app);

  if (adoptable(amount, *fill, s ? &*s : nullptr, eligible, price, effective)) {
    if (const auto rules = exchange::orders::symbol_rules(*ex, credential, symbol, pacing.stop)) {
      const TakeProfitTarget target = take_profit::target_for_symbol(*config, s->symbol);
      const exchange::MarketFill entry_fill{fill->order_id, fill->avg_price, fill->executed_qty};
      auto protection = live::place_protection(target, *ex, *bots, credential, *s, entry_fill,
                                               price.value_or(fill->avg_price), rules->tick_size, pacing);
      if (!protection) {
        live_close::record_unprotected(app, credential, flattened(), fill->avg_price);
        bots->push_recent(symbol, "liveOwnEntryFlattened");
        bots->mark_handled(BotKind::Futures, s->id);
        return;
      }
      OpenPosition p = book::new_position(*config, *s, fill->avg_price, leverage,
                                          fill->update_time != 0 ? fill->update_time : now,
                                          ResolvedTarget{protection->tp_target, protection->tp_fallback_from,
                                                         protection->tp});
      p.entry_order_id = fill->order_id;
      p.stop_algo_id = protection->stop_algo_id;
      p.tp_algo_id = protection->tp_algo_id;
      if (config->sizing == SizingMode::Risk) p.risk_pct = std::clamp(config->risk_per_trade_pct, 0.1, 5.0);
      else p.risk_pct.reset();
      p.qty = fill->executed_qty;
      p.notional_usdt = fill->avg_price * p.qty;
      p.effective_leverage = config->capital > 0.0 ? p.notional_usdt / config->capital : 0.0;
      p.live = true;
      p.unprotected = !protection->stop_algo_id;
      p.risk_capped = false;
      p.sizing_mode = config->sizing;
      book::add_position(app, std::move(p));
      bots->mark_handled(BotKind::Futures, s->id);
      bots->push_recent(symbol, "liveOwnEntryAdopted");
      return;
    }
  }
  const bool flat = live::flatten_unprotected(symbol, std::abs(amount), *ex, credential, amount > 0.0, pacing);
  // A flattened entry is its signal's one entry: a trade, and the signal is not entered again.
  if (flat) live_close::record_unprotected(app, credential, flattened(), fill->avg_price);
  bots->push_recent(symbol, flat ? "liveOwnEntryFlattened" : "liveUnprotected");
  if (flat) bots->mark_handled(BotKind::Futures, flattened().signal_id);
}

}  // namespace velmora::bot::engine::reconcile
