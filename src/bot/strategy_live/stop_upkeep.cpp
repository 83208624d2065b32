// The protective stop beside a live strategy's position, kept as the exchange lists it: one listing a step, a
// stop cancelled outside put back, a move that never leaves the position without a stop, and a market close only
// when nothing of anyone's protects the position.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "bot/strategy_live/step.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue.hpp"

namespace velmora::bot::strategy_live {

namespace {

using exchange::OwnProtective;
using exchange::ProtectiveListing;
using Kind = bh::BinanceError::Kind;

// How far apart a stop may rest from the cycle's level and still be the stop for it.
constexpr double kLevelTolerance = 0.0005;

double on_tick(double price, double tick) {
  return price > 0 && tick > 0 ? std::round(std::round(price / tick) * tick * 1e8) / 1e8 : 0.0;
}

bool near_level(double trigger, double level) {
  return level > 0 && std::fabs(trigger - level) / level <= kLevelTolerance;
}

bool closes_all(const OwnProtective& o) { return !o.take_profit && (o.closes_position || !o.size); }

// A stop for the whole position, or one sized for at least what is held.
bool covers(const OwnProtective& o, double held) { return !o.take_profit && exchange::covers_held(o, held); }

bool fired(const bh::BinanceResult<std::string>& status) {
  return status && (*status == "FINISHED" || *status == "TRIGGERED" || *status == "TRIGGERING");
}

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

std::string listed_text(const ProtectiveListing& listing) {
  std::string out;
  for (const auto* orders : {&listing.orders, &listing.others}) {
    for (const auto& o : *orders)
      out += o.order + "@" + std::to_string(o.trigger) + "x" + std::to_string(o.size.value_or(-1)) + ";";
    out += "|";
  }
  return out;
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
         const exchange::SymbolRules& rules, LiveState& state, std::optional<StopRefusal>& refusal)
      : ex_(ex), cred_(credential), symbol_(symbol), rules_(rules), s_(state), refusal_(refusal),
        in_place_(credential.exchange_id == "okx" || credential.exchange_id == "bybit"),
        slots_(credential.exchange_id == "bybit") {}

  StopUpkeepResult run(std::optional<double> cycle_stop, double qty, double price);

 private:
  StopUpkeepResult flat();
  StopUpkeepResult by_id(double level, bool placeable);
  StopUpkeepResult keep(const OwnProtective& kept, const ProtectiveListing& listing, double level, bool placeable);
  StopUpkeepResult none_kept(const ProtectiveListing& listing, double level, bool placeable);
  Placement place(double level, const ProtectiveListing* listing);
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
  void forget() {
    s_.stop_algo_id.reset();
    s_.stop_px.reset();
  }
  // Own stops other than the one the state names: left by a move whose cancel failed, or found late.
  void cancel_others(const ProtectiveListing& listing) {
    for (const auto& o : listing.orders) {
      if (o.take_profit || (s_.stop_algo_id && o.id == *s_.stop_algo_id)) continue;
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
  std::optional<StopRefusal>& refusal_;
  bool in_place_;
  bool slots_;  // the stop is kept in the position's one slot
  bool is_long_ = true;
  double held_ = 0.0;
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
      refusal_.reset();
      return out_;
    }
  }
  if (s_.stop_algo_id) {
    // Fired: the position is closing on the exchange, and the next step records it.
    if (fired(ex_.algo_status(cred_, symbol_, *s_.stop_algo_id))) return out_;
    forget();
  }
  return none_kept(*listing, level, placeable);
}

StopUpkeepResult Upkeep::flat() {
  refusal_.reset();
  if (!s_.stop_algo_id) return out_;
  if (!ex_.cancel_protective(cred_, symbol_, *s_.stop_algo_id)) {
    out_.upkeep = StopUpkeep::CancelRefused;
    out_.refused_cancel = s_.stop_algo_id;
    return out_;
  }
  forget();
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
    refusal_.reset();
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
    if (in_place_) {
      if (auto moved = ex_.move_stop(cred_, symbol_, kept.id, level)) {
        record(*moved, level);
        cancel_others(listing);
      }
      return out_;
    }
  }
  const double at = move ? level : kept.trigger;
  const Placement p = place(at, &listing);
  switch (p.sent) {
    case Sent::Placed:
      record(p.id, at);
      cancel_others(listing);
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
    refusal_.reset();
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

Placement Upkeep::place(double level, const ProtectiveListing* listing) {
  const double size = exchange::orders::sized_quantity(held_, rules_);
  StopRefusal key{level, size, listing ? listed_text(*listing) : std::string()};
  if (listing && refusal_ == key) return {};
  const auto placed = [&]() -> Placement {
    // Bybit keeps one stop on the position: a level someone else set there is theirs and stays.
    if (slots_ && listing &&
        std::ranges::any_of(listing->others, [](const auto& o) { return !o.take_profit; }))
      return {};
    if (exchange::venue::venue_mode(cred_.exchange_id) != exchange::venue::VenueMode::Binance)
      return sent(ex_.place_protective(cred_, symbol_, level, is_long_));
    // Binance takes one close-position stop of a direction: beside one, the stop goes sized to what is held.
    const bool close_rests = listing && (std::ranges::any_of(listing->orders, closes_all) ||
                                         std::ranges::any_of(listing->others, closes_all));
    if (!close_rests) {
      const auto whole = ex_.place_protective(cred_, symbol_, level, is_long_);
      if (whole || undecided(whole.error()) || !close_form_refused(whole.error())) return sent(whole);
    }
    if (!(size > 0)) return {};
    return sent(ex_.place_sized_protective(cred_, symbol_, level, is_long_, size));
  }();
  if (placed.sent == Sent::Refused) {
    if (listing) {
      refusal_ = std::move(key);
      out_.first_refusal = true;
    }
  } else if (placed.sent == Sent::Placed) {
    refusal_.reset();
  }
  return placed;
}

}  // namespace

StopUpkeepResult replace_protective_stop(LiveExchange& ex, const vault::ExchangeCredential& credential,
                                         std::string_view symbol, std::optional<double> cycle_stop, double qty,
                                         double price, const exchange::SymbolRules& rules, LiveState& state,
                                         std::optional<StopRefusal>& refusal) {
  return Upkeep(ex, credential, symbol, rules, state, refusal).run(cycle_stop, qty, price);
}

void cancel_own_protectives(LiveExchange& ex, const vault::ExchangeCredential& credential, std::string_view symbol,
                            LiveState& state) {
  exchange::ListingAsk ask;
  if (state.stop_algo_id) ask.named.push_back(*state.stop_algo_id);
  if (state.stop_px) ask.stop_level = *state.stop_px;
  const auto listing = ex.own_protectives(credential, symbol, ask);
  if (!listing || !listing->managed) {
    if (state.stop_algo_id && ex.cancel_protective(credential, symbol, *state.stop_algo_id)) {
      state.stop_algo_id.reset();
      state.stop_px.reset();
    }
    return;
  }
  // One left resting is named, so that a later step cancels it.
  state.stop_algo_id.reset();
  state.stop_px.reset();
  for (const auto& o : listing->orders) {
    if (ex.cancel_listed(credential, symbol, o) || o.take_profit) continue;
    state.stop_algo_id = o.id;
    state.stop_px = o.trigger;
  }
}

}  // namespace velmora::bot::strategy_live
