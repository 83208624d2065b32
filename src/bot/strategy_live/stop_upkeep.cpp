// The protective stop beside a live strategy's position, kept as the exchange lists it: one listing a step, a
// stop cancelled outside put back, a move that never leaves the position without a stop, a market close only
// when nothing of anyone's protects the position, and a flat position's stops let go.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bot/strategy_live/plan.hpp"
#include "bot/strategy_live/step.hpp"
#include "exchange/protective.hpp"
#include "exchange/stop_fate.hpp"
#include "exchange/venue.hpp"

namespace velmora::bot::strategy_live {

namespace {

using exchange::OwnProtective;
using exchange::ProtectiveListing;
using exchange::orders::StopFate;
using Kind = bh::BinanceError::Kind;

// How far apart a stop may rest from the cycle's level and still be the stop for it.
constexpr double kLevelTolerance = 0.0005;

double on_tick(double price, double tick) {
  return price > 0 && tick > 0 ? std::round(std::round(price / tick) * tick * 1e8) / 1e8 : 0.0;
}

bool near_level(double trigger, double level) {
  return level > 0 && std::fabs(trigger - level) / level <= kLevelTolerance;
}

// A stop for the whole position, or one sized for at least what is held.
bool covers(const OwnProtective& o, double held) { return !o.take_profit && exchange::covers_held(o, held); }

// Turned away unapplied, or applied with no answer: the next listing tells.
bool undecided(const bh::BinanceError& e) {
  return e.kind == Kind::RateLimited || e.kind == Kind::NetworkUnavailable || e.kind == Kind::Unknown;
}

// Binance's refusal of the close-position form: one of that direction rests, or the form itself is refused.
bool close_form_refused(const bh::BinanceError& e) {
  if (exchange::orders::close_position_exists(e)) return true;
  if (e.kind != Kind::Rejected) return false;
  std::string msg = e.msg;
  std::ranges::transform(msg, msg.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return msg.find("closeposition") != std::string::npos;
}

// A cancel refused in a way that may mean the order is gone: no position open, or an order the venue does not know.
bool may_be_gone(const bh::BinanceError& e, std::string_view exchange_id) {
  return exchange::orders::refusal_says_no_position(e, exchange_id) ||
         (e.kind == Kind::Rejected && (e.code == -2011 || e.code == -2013));
}

void forget(LiveState& s) {
  s.stop_algo_id.reset();
  s.stop_px.reset();
}

using exchange::newest_listed;

enum class Sent : std::uint8_t { Placed, Undecided, Refused };
struct Placement {
  Sent sent = Sent::Refused;
  std::int64_t id = 0;  // undecided: the stored request's key when the venue may hold the order
};

class Upkeep {
 public:
  Upkeep(LiveExchange& ex, const vault::ExchangeCredential& credential, std::string_view symbol,
         const exchange::SymbolRules& rules, LiveState& state, StopMemory& memory)
      : ex_(ex), cred_(credential), symbol_(symbol), rules_(rules), s_(state), memory_(memory),
        in_place_(credential.exchange_id == "okx" || credential.exchange_id == "bybit"),
        slots_(credential.exchange_id == "bybit"),
        binance_(exchange::venue::venue_mode(credential.exchange_id) == exchange::venue::VenueMode::Binance) {}

  StopUpkeepResult run(std::optional<double> cycle_stop, double qty, double price);

 private:
  StopUpkeepResult flat();
  bool put_back();
  StopUpkeepResult by_id(double level, bool placeable);
  StopUpkeepResult keep(const OwnProtective& kept, const ProtectiveListing& listing, double level, bool placeable);
  StopUpkeepResult none_kept(const ProtectiveListing& listing, double level, bool placeable);
  Placement place(double level, const ProtectiveListing* listing, const OwnProtective* from = nullptr);
  std::optional<bh::BinanceResult<std::int64_t>> send(double level, const ProtectiveListing* listing,
                                                      const OwnProtective* from, double size);
  Placement refused(const bh::BinanceError& error, exchange::StopAttempt attempt, bool listed);
  Placement sent(const bh::BinanceResult<std::int64_t>& r) {
    if (r) return {Sent::Placed, *r};
    if (const auto key = exchange::orders::unconfirmed_key(r.error())) return {Sent::Undecided, *key};
    return {undecided(r.error()) ? Sent::Undecided : Sent::Refused, 0};
  }
  // A stop where none was recorded: placed, or perhaps resting under its request's key, which keeps a failed
  // listing on the next step from placing a second one.
  void record_first(const Placement& p, double level) {
    if (p.sent == Sent::Placed || (p.sent == Sent::Undecided && p.id != 0)) record(p.id, level);
  }
  void record(std::int64_t id, double level) {
    s_.stop_algo_id = id;
    s_.stop_px = level;
  }
  // The position as read now; none when the read failed.
  std::optional<double> read_position() {
    auto p = probe_position(ex_, cred_, symbol_);
    if (!p) return std::nullopt;
    out_.position = *p;
    return p->qty;
  }
  bool open_on_side(double qty) const {
    const double tol = tolerance(rules_.step_size);
    return is_long_ ? qty >= tol : qty <= -tol;
  }
  // The stop put aside as not fired is named again: the position may be closing with it after all.
  void name_forgotten() {
    if (!s_.stop_algo_id && forgotten_) record(forgotten_->first, forgotten_->second);
  }
  // Own stops other than the one the state names (and `gone`, cancelled by the venue's move): left by a move whose
  // cancel failed, or found late.
  void cancel_others(const ProtectiveListing& listing, const OwnProtective* gone = nullptr) {
    for (const auto& o : listing.orders) {
      if (o.take_profit || &o == gone || (s_.stop_algo_id && o.id == *s_.stop_algo_id)) continue;
      if (!ex_.cancel_listed(cred_, symbol_, o)) {
        out_.upkeep = StopUpkeep::CancelRefused;
        out_.refused_cancel = o.id;
      }
    }
  }
  // Nothing of the strategy's could be placed: someone else's stop that covers the position protects it.
  StopUpkeepResult unplaced(const ProtectiveListing& listing) {
    const bool others = std::ranges::any_of(listing.others, [&](const auto& o) { return covers(o, held_); });
    out_.upkeep = others ? StopUpkeep::OthersProtect : StopUpkeep::PlacementFailed;
    return out_;
  }

  LiveExchange& ex_;
  const vault::ExchangeCredential& cred_;
  std::string_view symbol_;
  const exchange::SymbolRules& rules_;
  LiveState& s_;
  StopMemory& memory_;
  bool in_place_;
  bool slots_;  // the stop is kept in the position's one slot
  bool binance_;
  bool is_long_ = true;
  double held_ = 0.0;
  std::optional<std::pair<std::int64_t, double>> forgotten_;
  StopUpkeepResult out_;
};

StopUpkeepResult Upkeep::run(std::optional<double> cycle_stop, double qty, double price) {
  if (qty == 0.0) return flat();
  is_long_ = qty > 0;
  held_ = std::fabs(qty);
  const double level = cycle_stop ? on_tick(*cycle_stop, rules_.tick_size) : 0.0;
  // A level on the protective side of the price; a cycle already past its stop gets none.
  const bool placeable = cycle_stop && price > 0 && level > 0 && (is_long_ ? price > level : price < level);

  exchange::ListingAsk ask{.others_closing_long = is_long_};
  if (s_.stop_algo_id) ask.named.push_back(*s_.stop_algo_id);
  if (s_.stop_px) {
    ask.stop_level = *s_.stop_px;
  } else if (level > 0) {
    ask.stop_level = level;
  }
  const auto listing = ex_.own_protectives(cred_, symbol_, ask);
  if (!listing) {
    // Nothing is known of what rests: only a position that never had a stop gets its first one.
    if (!s_.stop_algo_id && placeable) {
      record_first(place(level, nullptr), level);
    }
    return out_;
  }
  if (!listing->managed) return by_id(level, placeable);

  std::vector<const OwnProtective*> named;
  if (s_.stop_algo_id)
    for (const auto& o : listing->orders)
      if (!o.take_profit && o.id == *s_.stop_algo_id) named.push_back(&o);
  if (const OwnProtective* kept = newest_listed(named)) return keep(*kept, *listing, level, placeable);
  // Bybit tells its slot by the level asked for, the recorded one: a move in place whose answer went missing may
  // have left the slot at the cycle's level, which makes it the strategy's own.
  if (slots_ && s_.stop_algo_id && level > 0) {
    const auto moved = std::ranges::find_if(
        listing->others, [&](const OwnProtective& o) { return !o.take_profit && near_level(o.trigger, level); });
    if (moved != listing->others.end()) {
      record(*s_.stop_algo_id, moved->trigger);
      memory_.refusal.reset();
      return out_;
    }
  }
  if (s_.stop_algo_id && !put_back()) return out_;
  return none_kept(*listing, level, placeable);
}

// The named stop is no longer listed. It is put back unless it fired (or its fate cannot be read) and a position
// read after that shows the position no longer open on its side: then it is closing on the exchange, and the next
// step records it.
bool Upkeep::put_back() {
  const StopFate fate = ex_.stop_fate(cred_, symbol_, *s_.stop_algo_id);
  if (fate != StopFate::NotFired) {
    const auto now = read_position();
    if (!now || exchange::orders::against_position(fate, open_on_side(*now)) != StopFate::NotFired) return false;
  }
  forgotten_.emplace(*s_.stop_algo_id, s_.stop_px.value_or(0.0));
  forget(s_);
  return true;
}

StopUpkeepResult Upkeep::flat() {
  memory_.refusal.reset();
  memory_.lost.reset();
  if (!s_.stop_algo_id) return out_;
  if (const auto refused = cancel_own_protectives(ex_, cred_, symbol_, s_, true)) {
    out_.upkeep = StopUpkeep::CancelRefused;
    out_.refused_cancel = refused;
  }
  return out_;
}

// Where the venue keeps the stop on the position itself and lists nothing, the state's id is all there is.
StopUpkeepResult Upkeep::by_id(double level, bool placeable) {
  if (!placeable || (s_.stop_px && near_level(*s_.stop_px, level))) return out_;
  if (s_.stop_algo_id && in_place_) {
    // Moved in place: a failed move leaves the old stop resting.
    if (auto moved = ex_.move_stop(cred_, symbol_, *s_.stop_algo_id, level)) record(*moved, level);
    return out_;
  }
  const std::optional<std::int64_t> old = s_.stop_algo_id;
  const Placement p = place(level, nullptr);
  if (p.sent == Sent::Undecided) {
    if (!old) record_first(p, level);
    return out_;
  }
  if (p.sent == Sent::Refused) {
    if (!old) out_.upkeep = StopUpkeep::PlacementFailed;
    return out_;
  }
  record(p.id, level);
  if (old && !ex_.cancel_protective(cred_, symbol_, *old)) {
    out_.upkeep = StopUpkeep::CancelRefused;
    out_.refused_cancel = old;
  }
  return out_;
}

// The state's stop rests: moved to the cycle's level, or sized again for a position that grew.
StopUpkeepResult Upkeep::keep(const OwnProtective& kept, const ProtectiveListing& listing, double level,
                              bool placeable) {
  s_.stop_px = kept.trigger;
  const bool move = placeable && !near_level(kept.trigger, level);
  const bool grown = !move && !covers(kept, held_);
  if (!move && !grown) {
    memory_.refusal.reset();
    memory_.lost.reset();
    cancel_others(listing);
    return out_;
  }
  if (move) {
    // A stop of the strategy's at the new level already rests (a move whose reply was lost): it takes over.
    std::vector<const OwnProtective*> fitting;
    for (const auto& o : listing.orders)
      if (&o != &kept && !o.take_profit && near_level(o.trigger, level) && covers(o, held_)) fitting.push_back(&o);
    if (const OwnProtective* found = newest_listed(fitting)) {
      record(found->id, found->trigger);
      cancel_others(listing);
      return out_;
    }
  }
  const double at = move ? level : kept.trigger;
  const Placement p = place(at, &listing, move ? &kept : nullptr);
  switch (p.sent) {
    case Sent::Placed:
      record(p.id, at);
      // The venues' move takes the old stop away itself once the new one rests.
      cancel_others(listing, move && !binance_ ? &kept : nullptr);
      return out_;
    case Sent::Undecided: return out_;  // the old stop stays; the next listing tells
    case Sent::Refused: break;
  }
  // The old stop rests on: it protects the position unless the position outgrew it.
  if (covers(kept, held_)) return out_;
  return unplaced(listing);
}

// No stop of the strategy's is known to rest: a fitting one of its own is adopted, or one placed at the level.
StopUpkeepResult Upkeep::none_kept(const ProtectiveListing& listing, double level, bool placeable) {
  if (!placeable) return out_;
  std::vector<const OwnProtective*> fitting;
  for (const auto& o : listing.orders)
    if (!o.take_profit && near_level(o.trigger, level) && covers(o, held_)) fitting.push_back(&o);
  if (const OwnProtective* found = newest_listed(fitting)) {
    record(found->id, found->trigger);
    memory_.refusal.reset();
    cancel_others(listing);
    return out_;
  }
  const Placement p = place(level, &listing);
  switch (p.sent) {
    case Sent::Placed:
      record(p.id, level);
      cancel_others(listing);
      return out_;
    case Sent::Undecided: record_first(p, level); return out_;
    case Sent::Refused: break;
  }
  // An own stop at another level still covers the position: it stays the strategy's stop.
  std::vector<const OwnProtective*> covering;
  for (const auto& o : listing.orders)
    if (covers(o, held_)) covering.push_back(&o);
  if (const OwnProtective* found = newest_listed(covering)) {
    record(found->id, found->trigger);
    return out_;
  }
  return unplaced(listing);
}

// The request that places the stop (`from`: the resting stop it moves), or none when nothing the venue would take
// can be sent.
std::optional<bh::BinanceResult<std::int64_t>> Upkeep::send(double level, const ProtectiveListing* listing,
                                                            const OwnProtective* from, double size) {
  // Bybit keeps one stop on the position: a level someone else set there is theirs and stays.
  if (slots_ && listing && std::ranges::any_of(listing->others, [](const auto& o) { return !o.take_profit; }))
    return std::nullopt;
  if (!binance_) {
    // The venue's own move: in place, or the new stop beside the old (sized where the venue takes one whole-position
    // stop a position) before the old one is cancelled.
    if (from) return ex_.move_stop(cred_, symbol_, from->id, level);
    return ex_.place_protective(cred_, symbol_, level, is_long_);
  }
  // Binance takes one close-position stop of a direction: beside one, the stop goes sized to what is held.
  const bool close_rests = listing && (std::ranges::any_of(listing->orders, exchange::closes_whole) ||
                                       std::ranges::any_of(listing->others, exchange::closes_whole));
  if (!close_rests) {
    auto whole = ex_.place_protective(cred_, symbol_, level, is_long_);
    if (whole || undecided(whole.error()) || !close_form_refused(whole.error())) return whole;
  }
  if (!(size > 0)) return std::nullopt;
  return ex_.place_sized_protective(cred_, symbol_, level, is_long_, size);
}

Placement Upkeep::place(double level, const ProtectiveListing* listing, const OwnProtective* from) {
  const double size = exchange::orders::sized_quantity(held_, rules_);
  exchange::StopAttempt attempt = exchange::stop_attempt(level, size, listing);
  const double tick = rules_.tick_size;
  if (listing && memory_.refusal && !memory_.refusal->no_position &&
      exchange::same_attempt(memory_.refusal->attempt, attempt, tick))
    return {};
  // Its replies lost three times in a row as things stand: not sent again until something changes.
  if (exchange::lost_held(memory_.lost, attempt, tick)) return {Sent::Undecided, 0};
  const auto answer = send(level, listing, from, size);
  if (!answer) {
    if (listing) {
      memory_.refusal = StopRefusal{std::move(attempt)};
      out_.first_refusal = true;
    }
    return {};
  }
  if (!*answer && exchange::orders::placement_lost(answer->error())) {
    // Not placed: sent again on the next step.
    exchange::count_lost(memory_.lost, std::move(attempt), tick);
    return {Sent::Undecided, 0};
  }
  const Placement placed = sent(*answer);
  if (placed.sent == Sent::Placed) {
    memory_.refusal.reset();
    memory_.lost.reset();
  }
  if (placed.sent != Sent::Refused) return placed;
  return refused(answer->error(), std::move(attempt), listing != nullptr);
}

// A refused placement: the position read at once decides what the refusal means.
Placement Upkeep::refused(const bh::BinanceError& error, exchange::StopAttempt attempt, bool listed) {
  memory_.lost.reset();
  const auto now = read_position();
  if (now && std::fabs(*now) < tolerance(rules_.step_size)) {
    // Closed on the exchange meanwhile: recorded as its close, never as a failed stop.
    out_.upkeep = StopUpkeep::PositionGone;
    name_forgotten();
    return {Sent::Undecided, 0};
  }
  // Refused for no position while one reads open (or cannot be read): the read may lag the close. Undecided this
  // step; a second such refusal is a refusal.
  const bool no_position = exchange::orders::refusal_says_no_position(error, cred_.exchange_id);
  if (no_position && !(memory_.refusal && memory_.refusal->no_position)) {
    memory_.refusal = StopRefusal{std::move(attempt), true};
    name_forgotten();
    return {Sent::Undecided, 0};
  }
  if (listed) {
    memory_.refusal = StopRefusal{std::move(attempt)};
    out_.first_refusal = true;
  }
  return {};
}

}  // namespace

StopUpkeepResult replace_protective_stop(LiveExchange& ex, const vault::ExchangeCredential& credential,
                                         std::string_view symbol, std::optional<double> cycle_stop, double qty,
                                         double price, const exchange::SymbolRules& rules, LiveState& state,
                                         StopMemory& memory) {
  return Upkeep(ex, credential, symbol, rules, state, memory).run(cycle_stop, qty, price);
}

std::optional<std::int64_t> cancel_own_protectives(LiveExchange& ex, const vault::ExchangeCredential& credential,
                                                   std::string_view symbol, LiveState& state, bool flat) {
  // Bybit cancels a position's stop and take-profit as the position closes: a flat position's slot is gone.
  if (flat && credential.exchange_id == "bybit") {
    forget(state);
    return std::nullopt;
  }
  exchange::ListingAsk ask;
  if (state.stop_algo_id) ask.named.push_back(*state.stop_algo_id);
  if (state.stop_px) ask.stop_level = *state.stop_px;
  const auto listing = ex.own_protectives(credential, symbol, ask);
  // Nothing known of what rests: the id, or the request key a stop is booked under, stays for the next step.
  if (!listing) return std::nullopt;
  if (!listing->managed) {
    if (!state.stop_algo_id) return std::nullopt;
    const auto done = ex.cancel_protective(credential, symbol, *state.stop_algo_id);
    if (!done && !(flat && may_be_gone(done.error(), credential.exchange_id))) return state.stop_algo_id;
    forget(state);
    return std::nullopt;
  }
  // Every own order listed goes by its venue id, a stop booked under its request's key among them.
  std::vector<const OwnProtective*> refused;
  bool gone_maybe = false;
  for (const auto& o : listing->orders) {
    const auto done = ex.cancel_listed(credential, symbol, o);
    if (done) continue;
    refused.push_back(&o);
    if (may_be_gone(done.error(), credential.exchange_id)) gone_maybe = true;
  }
  if (gone_maybe && !refused.empty()) {
    // A refusal that may mean the order is gone: only what is still listed was refused.
    const auto again = ex.own_protectives(credential, symbol, ask);
    if (again)
      std::erase_if(refused, [&](const OwnProtective* o) {
        return std::ranges::none_of(again->orders, [&](const OwnProtective& r) { return r.order == o->order; });
      });
  }
  forget(state);
  // One left resting is named, so that a later step cancels it.
  for (const OwnProtective* o : refused) {
    if (o->take_profit) continue;
    state.stop_algo_id = o->id;
    state.stop_px = o->trigger;
  }
  return state.stop_algo_id;
}

}  // namespace velmora::bot::strategy_live
