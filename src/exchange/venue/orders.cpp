/*
 * Places market orders, looks an order up by client id, lists closed orders and keeps sized
 * protective orders in step with the position. Every function that takes a pool first opens a
 * Session, which holds the client's lock until the function returns. Venue replies go through
 * order_from into a VenueOrder, and fill_of turns that into a fill in coins, although orders are
 * sent and reported in contracts. After a fill, market_order may run resize_protectives under the
 * same session; fit_protectives runs that pass on its own and returns the ids that changed.
 */
#include <algorithm>
#include <cmath>
#include <tuple>
#include <nlohmann/json.hpp>

#include "exchange/protective_ids.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/operations.hpp"
#include "exchange/venue/values.hpp"
#include "util/text.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::ErrorClass;
using client::is_a;
using client::Value;

// A null field stays "not given" instead of becoming 0, which lets fill_of tell a missing average
// from a reported one.
std::optional<double> opt_number(const Value& v) { return v.is_null() ? std::nullopt : numeric_of(v); }

// Tells order_by_client_id when a failed direct lookup is worth repeating through the order lists:
// the venue refused that form of request, or did not find the order. Other errors, such as a
// refused key, are returned as they are.
bool falls_back(ErrorClass c) { return is_form_refusal(c) || is_a(c, ErrorClass::OrderNotFound); }

// The first poll goes out at once and the later ones wait a little longer each time, so an order
// that shows no final fill costs 1.8 seconds of waiting in all, with the account's lock held
// throughout.
constexpr std::array<std::chrono::milliseconds, 4> kPollWaits{
    std::chrono::milliseconds(0), std::chrono::milliseconds(300), std::chrono::milliseconds(600),
    std::chrono::milliseconds(900)};

// BingX places a stop refused in its whole-position form sized, so its own orders may carry a size too.
bool sizes_some(const VenueSpec& spec) { return spec.stop == StopStyle::ClosesPosition && spec.id == "bingx"; }

// The protective id and slot a re-sized order takes: the next slot of the id it was placed under, so that id still
// finds its order. An order listed without a client id takes the slot after the id's last request.
std::optional<std::pair<std::int64_t, std::uint32_t>> resized_slot(const VenueSpec& spec, const RestingProtective& r,
                                                                   std::int64_t placed_under,
                                                                   const std::vector<ProtectiveRequest>& stored) {
  // The one-element span limits the match to the id the order was placed under.
  std::optional<std::pair<std::int64_t, std::uint32_t>> origin = own_id_of(spec, r.client_id, {&placed_under, 1});
  if (!origin && r.anonymous) {
    // Slots count from 0, so the last one used is the number of stored requests less one: three
    // requests give slot 2 and the re-sized order takes slot 3. With none stored the max keeps the
    // origin at slot 0, and the new order takes slot 1.
    const auto used = std::ranges::count(stored, placed_under, &ProtectiveRequest::protective_id);
    origin = std::pair{placed_under, static_cast<std::uint32_t>(std::max<std::ptrdiff_t>(used, 1) - 1)};
  }
  // Slot 15 is the highest handed out. Past it the caller falls back to a fresh protective id.
  if (!origin || origin->second >= 15) return std::nullopt;
  return std::pair{origin->first, origin->second + 1};
}

// After a change of the position's size, the application's own resting orders that carry a size are brought to it:
// told by the id an order carries, the ids `fit` names and the stored requests. One that cannot be told is left as
// it is (the next upkeep or tidy sizes it), and so is one listed without a size, which closes whatever is held.
// Most keep their protective id, under its next slot; those placed again under a new one go to `fit`.
void resize_protectives(VenueClient& c, const VenueMarket& market, ProtectiveFit* fit) {
  // Two levels of "none" matter here: a failed read leaves every order alone, while a successful
  // read without a position means flat, which makes the target 0 and leads to cancelling.
  const auto position = position_size(c, market);
  if (!position) return;
  const auto listed = resting_protectives(c, market, *position, std::nullopt);
  if (!listed) return;
  // The target is in contracts, the unit of the listed amounts, while the position's size is in
  // signed coins; the sign is dropped because only the amount is compared.
  const double target =
      *position ? contracts_for(std::fabs((*position)->size), market.contract_size, market.amount_step) : 0.0;
  // Half a step absorbs rounding without hiding a real difference: with a step of 0.1, amounts
  // within 0.05 contracts of the target count as equal. Without a step, a billionth of the target
  // stands in.
  const double tolerance = market.amount_step > 0 ? 0.5 * market.amount_step : 1e-9 * target;
  const std::vector<ProtectiveRequest> stored = requests_of(*c.spec, market, c.requests);
  const std::vector<std::int64_t> none;
  // Runs parallel to the listing: ids[i] belongs to (*listed)[i], and is empty for an order that
  // could not be told as the application's own.
  const std::vector<std::optional<std::int64_t>> ids =
      placed_ids(*c.spec, market, *listed, c.requests, fit ? fit->named : none);
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const RestingProtective& r = (*listed)[i];
    if (!ids[i] || r.closes_position || !(r.amount > 0) || std::fabs(r.amount - target) <= tolerance) continue;
    // With a position still held, the replacement is placed before the old order is cancelled, so
    // the position is not left without protection in between. When flat, nothing is placed and the
    // order is only cancelled.
    if (*position) {
      // A fresh id in slot 1 is the fallback for when resized_slot finds no origin or the slots
      // have run out.
      std::int64_t id = protective_ids::next(r.kind == ProtectiveKind::TakeProfit);
      std::uint32_t slot = 1;
      if (const auto next = resized_slot(*c.spec, r, *ids[i], stored)) std::tie(id, slot) = *next;
      // A failed placement ends the pass and leaves the old order resting.
      if (!place_protective(c, market, (*position)->size, (*position)->entry_price, r.trigger, id, slot, r.kind))
        return;
      // Only a changed id is reported. The caller's named list is updated too, so that it names
      // the order now resting; `ids` was worked out before the loop and is not affected.
      if (fit && *ids[i] != id) {
        fit->replaced.push_back({*ids[i], id});
        std::ranges::replace(fit->named, *ids[i], id);
      }
    }
    (void)cancel_order(c, market, r.id);
  }
}

}  // namespace

VenueOrder order_from(const Value& o) {
  VenueOrder out;
  out.id = text_of(value_get(o, "id"));
  out.client_order_id = text_of(value_get(o, "clientOrderId"));
  // Status and side are copied only when they are strings; otherwise the field keeps its default.
  const Value& status = value_get(o, "status");
  if (status.is_string()) out.status = status.get<std::string>();
  const Value& side = value_get(o, "side");
  if (side.is_string()) out.side = side.get<std::string>();
  out.price = opt_number(value_get(o, "price"));
  out.average = opt_number(value_get(o, "average"));
  out.amount = opt_number(value_get(o, "amount"));
  out.filled = opt_number(value_get(o, "filled"));
  const Value& reduce = value_get(o, "reduceOnly");
  if (reduce.is_boolean()) out.reduce_only = reduce.get<bool>();
  out.trigger_price = opt_number(value_get(o, "triggerPrice"));
  out.stop_price = opt_number(value_get(o, "stopPrice"));
  out.take_profit_price = opt_number(value_get(o, "takeProfitPrice"));
  out.stop_loss_price = opt_number(value_get(o, "stopLossPrice"));
  out.timestamp = whole_of(value_get(o, "timestamp"));
  out.last_update_timestamp = whole_of(value_get(o, "lastUpdateTimestamp"));
  out.close_position = flag_of(value_get(o, "closePosition")).value_or(false);
  // Keeps just the two fields, in the venue client's own form, that order_by_client_id later hands
  // to order_status_text.
  out.raw = Value{{"status", value_get(o, "status")}, {"filled", value_get(o, "filled")}};
  return out;
}

// Adds to `out` without clearing it, so several lists can be gathered into one; a reply that is
// not an array adds nothing.
void append_orders(const Value& list, std::vector<VenueOrder>& out) {
  if (!list.is_array()) return;
  for (const Value& o : list) out.push_back(order_from(o));
}

// Needs a positive price and a positive filled amount, preferring the average over the order's own
// price. The filled amount is in contracts: 3 filled at a contract size of 0.01 give 0.03 coins.
std::optional<MarketFill> fill_of(const VenueOrder& order, double contract_size) {
  const std::optional<double> price = order.average ? order.average : order.price;
  if (!price || !(*price > 0) || !order.filled || !(*order.filled > 0)) return std::nullopt;
  return MarketFill{order_id_number(order.id.value_or("")), *price, *order.filled * contract_size};
}

// Sends the order, then waits for a fill that will not grow further. `quantity` is in coins. Once
// the venue has accepted the order, a failed poll is no error: the loop goes on, and the outcome
// is reported as unknown only when no reply showed a fill.
BinanceResult<MarketFill> market_order(VenuePool& pool, const vault::ExchangeCredential& credential,
                                       std::string_view symbol, double quantity, bool buy, bool reduce_only,
                                       std::optional<std::string_view> client_order_id, std::stop_token stop,
                                       ProtectiveFit* fit) {
  auto session = Session::open(pool, credential, symbol);
  if (!session) return bh::failure(session.error());
  VenueClient& vc = session->client();
  const VenueMarket* market = &session->market();
  const double contracts = contracts_for(quantity, market->contract_size, market->amount_step);
  // Written as a negated comparison so that a NaN is refused along with zero.
  if (!(contracts > 0))
    return bh::failure(BinanceError::rejected(
        0, std::string(symbol) + ": " + text::shortest_decimal(quantity) + " is below one contract"));
  Value params = base_order_params(vc);
  params["reduceOnly"] = reduce_only;
  // The id is converted to the venue's style here and in order_by_client_id alike; the two must
  // stay the same or the lookup would search for an id that was never sent.
  if (client_order_id) params["clientOrderId"] = venue_client_id(vc.spec->client_id_style, *client_order_id);
  const auto placed = client::contained([&] {
    return vc.client->create_order(market->symbol, "market", buy ? "buy" : "sell", contracts, std::nullopt, params);
  });
  if (!placed) return bh::failure(map_error(placed.error()));
  const VenueOrder reply = order_from(*placed);
  // The fill of an order that fills no further; what has filled so far of one still open is kept aside.
  std::optional<MarketFill> partial;
  // An order filled 2 of 5 and still "open" returns nothing but is remembered in `partial`; a
  // later reply with a larger fill overwrites it. With any other status the fill is taken as
  // final.
  const auto final_fill = [&](const VenueOrder& o) -> std::optional<MarketFill> {
    auto fill = fill_of(o, market->contract_size);
    if (fill && o.status == "open") {
      partial = fill;
      return std::nullopt;
    }
    return fill;
  };
  std::optional<MarketFill> fill = final_fill(reply);
  // Polling needs the venue's order id. A reply without one goes straight to the partial or
  // unknown result.
  if (!fill && reply.id && !reply.id->empty()) {
    for (const auto wait : kPollWaits) {
      // With the default sleeper, a stop request cuts the wait short but does not leave the loop,
      // so the remaining polls still run at once.
      pool.sleep(wait, stop);
      const auto polled = client::contained([&] { return vc.client->fetch_order(*reply.id, market->symbol, Value()); });
      if (!polled) continue;
      if ((fill = final_fill(order_from(*polled)))) break;
    }
  }
  if (!fill) fill = partial;
  if (!fill) return bh::failure(BinanceError::unknown());
  // An entry opens a position whose protection follows; a reduce changes one that may already rest sized.
  if (vc.spec->stop == StopStyle::ReduceOnlyFullSize || (reduce_only && sizes_some(*vc.spec)))
    resize_protectives(vc, *market, fit);
  return *fill;
}

// Asks for the order directly and, where the error allows it, searches the closed and open orders
// for the same id.
BinanceResult<OrderProgress> order_by_client_id(VenuePool& pool, const vault::ExchangeCredential& credential,
                                                std::string_view symbol, std::string_view client_order_id) {
  auto session = Session::open(pool, credential, symbol);
  if (!session) return bh::failure(session.error());
  VenueClient& vc = session->client();
  const VenueMarket* market = &session->market();
  const std::string venue_id = venue_client_id(vc.spec->client_id_style, client_order_id);
  // An order that was found but has no fill yet is a success with an empty fill and its status
  // text, not an error.
  const auto report = [&](const VenueOrder& o) {
    const auto fill = fill_of(o, market->contract_size);
    return OrderProgress{fill.has_value(), fill.value_or(MarketFill{}), std::string(order_status_text(o.raw))};
  };
  const auto fetched = client::contained([&] { return vc.client->fetch_order_by_client_id(venue_id, market->symbol); });
  if (fetched) return report(order_from(*fetched));
  // On these two venues the direct lookup's error is final, whatever its class.
  const bool no_fallback = vc.venue == "bybit" || vc.venue == "okx";
  if (no_fallback || !falls_back(fetched.error().cls)) return bh::failure(map_error(fetched.error()));
  const auto closed =
      client::contained([&] { return vc.client->fetch_closed_orders(market->symbol, std::nullopt, 50, Value()); });
  if (!closed) return bh::failure(map_error(closed.error()));
  auto open = open_orders(vc, *market);
  if (!open) return bh::failure(open.error());
  std::vector<VenueOrder> candidates;
  append_orders(*closed, candidates);
  candidates.insert(candidates.end(), open->begin(), open->end());
  for (const VenueOrder& o : candidates)
    if (o.client_order_id == venue_id) return report(o);
  // The same code map_error gives for OrderNotFound, so callers see one code whichever path missed
  // the order.
  return bh::failure(BinanceError::rejected(-2013, "order not found by client id"));
}

// Returns only the orders that moved to a new protective id; one re-sized under its next slot
// keeps its id and is not listed. A pass that ends early still returns the replacements made until
// then, and an empty list is a normal result.
BinanceResult<std::vector<ProtectiveReplacement>> fit_protectives(VenuePool& pool,
                                                                  const vault::ExchangeCredential& credential,
                                                                  std::string_view symbol,
                                                                  std::span<const std::int64_t> named) {
  auto session = Session::open(pool, credential, symbol);
  if (!session) return bh::failure(session.error());
  const VenueSpec& spec = *session->client().spec;
  ProtectiveFit fit{.named = {named.begin(), named.end()}};
  // On other venues this does nothing beyond opening the session.
  if (spec.stop == StopStyle::ReduceOnlyFullSize || sizes_some(spec))
    resize_protectives(session->client(), session->market(), &fit);
  return std::move(fit.replaced);
}

BinanceResult<ClosedOrders> closed_orders(VenuePool& pool, const vault::ExchangeCredential& credential,
                                          std::string_view symbol) {
  auto session = Session::open(pool, credential, symbol);
  if (!session) return bh::failure(session.error());
  VenueClient& vc = session->client();
  const VenueMarket& market = session->market();
  const auto closed =
      client::contained([&] { return vc.client->fetch_closed_orders(market.symbol, std::nullopt, 50, Value()); });
  if (!closed) return bh::failure(map_error(closed.error()));
  if (!closed->is_array()) return bh::failure(BinanceError::unknown());
  // The contract size travels with the raw list because the venue's amounts are in contracts and
  // the caller has to convert them.
  return ClosedOrders{*closed, market.contract_size};
}

}  // namespace velmora::exchange::venue::adapter
