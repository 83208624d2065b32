// The protective orders of the two venues that keep them with the position: OKX's one close-the-position algo
// order (an "oco" carrying the stop and the take-profit) and Bybit's stop-loss and take-profit slots.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "exchange/protective_ids.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/operations.hpp"
#include "exchange/venue/values.hpp"
#include "util/text.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::Value;

bool positive(const Value& v) {
  const auto n = numeric_of(v);
  return n && *n > 0;
}

// The protective id behind an own algoClOrdId ("vk" and the id's digits); none for anyone else's.
std::optional<std::int64_t> okx_own_id(std::string_view client_id) {
  if (client_id.size() < 3 || !client_id.starts_with("vk")) return std::nullopt;
  const std::string_view digits = client_id.substr(2);
  if (!std::ranges::all_of(digits, [](char ch) { return ch >= '0' && ch <= '9'; }) || digits.size() > 18)
    return std::nullopt;
  return std::stoll(std::string(digits));
}

BinanceResult<Value> okx_closing_algos(VenueClient& c, const VenueMarket& market) {
  auto pending = okx_pending_algos(c, market.market_id, "conditional,oco");
  if (!pending) return bh::failure(pending.error());
  const Value& data = value_get(*pending, "data");
  if (!data.is_array()) return bh::failure(BinanceError::unknown());
  return data;
}

// Half the market's tick, or 1e-9 of the level where the market gives none.
bool same_level(const VenueMarket& market, double a, double b) {
  return std::fabs(a - b) <= trigger_tolerance(market, b) + 1e-12;
}

double on_tick(const VenueMarket& market, double level) {
  return market.tick_size > 0 ? std::round(level / market.tick_size) * market.tick_size : level;
}

}  // namespace

BinanceResult<ProtectiveListing> okx_listing(VenueClient& c, const VenueMarket& market, const ListingAsk& ask) {
  const auto algos = okx_closing_algos(c, market);
  if (!algos) return bh::failure(algos.error());
  ProtectiveListing out;
  for (const Value& a : *algos) {
    const auto order = algo_id_of(a);
    if (!order) continue;
    const auto state = text_of(value_get(a, "state"));
    if (state && *state != "live" && *state != "partially_effective") continue;
    const auto own = okx_own_id(text_of(value_get(a, "algoClOrdId")).value_or(""));
    const bool closes = text_of(value_get(a, "closeFraction")) == "1";
    std::optional<double> size;
    if (!closes) {
      const double sz = number_of(value_get(a, "sz"));
      if (!(sz > 0)) continue;
      size = sz * market.contract_size;
    }
    if (!own) {
      // Someone else's counts only on the position's closing side and only when it can do nothing but close.
      const bool reduce = closes || flag_of(value_get(a, "reduceOnly")).value_or(false);
      const auto side = text_of(value_get(a, "side"));
      if (!ask.others_closing_long || !reduce || (side && *side != (*ask.others_closing_long ? "sell" : "buy")))
        continue;
    }
    const auto created = whole_of(value_get(a, "cTime"));
    const bool oco = text_of(value_get(a, "ordType")) == "oco";
    const bool has_stop = positive(value_get(a, "slTriggerPx"));
    const bool has_take = positive(value_get(a, "tpTriggerPx"));
    for (const bool take : {false, true}) {
      if (take ? !has_take : !has_stop) continue;
      OwnProtective o;
      o.order = *order;
      // An "oco" is named by its stop's id; its take-profit leg by the id one above.
      o.id = own ? *own + (take && oco ? 1 : 0) : order_id_number(*order);
      o.take_profit = take;
      o.trigger = number_of(value_get(a, take ? "tpTriggerPx" : "slTriggerPx"));
      o.size = size;
      o.placed_at = created && *created > 0 ? static_cast<std::uint64_t>(*created) : 0;
      o.closes_position = closes;
      if (!own) {
        out.others.push_back(std::move(o));
        continue;
      }
      out.tolerance = std::max(out.tolerance, trigger_tolerance(market, o.trigger));
      out.orders.push_back(std::move(o));
    }
  }
  return out;
}

BinanceResult<void> okx_cancel_listed(VenueClient& c, const VenueMarket& market, const OwnProtective& order) {
  const auto sent = client::contained([&] {
    return c.client->request("private", "POST", "trade/cancel-algos",
                             Value::array({Value{{"instId", market.market_id}, {"algoId", order.order}}}));
  });
  if (sent) return {};
  if (!client::is_a(sent.error().cls, client::ErrorClass::OrderNotFound)) return bh::failure(map_error(sent.error()));
  // Not found counts as cancelled only when the order no longer rests.
  const auto algos = okx_closing_algos(c, market);
  if (!algos) return bh::failure(algos.error());
  if (std::ranges::any_of(*algos, [&](const Value& a) { return algo_id_of(a) == order.order; }))
    return bh::failure(map_error(sent.error()));
  return {};
}

BinanceResult<void> okx_place_sized_stop(VenueClient& c, const VenueMarket& market, bool is_long,
                                         std::int64_t& protective_id, double trigger, double quantity) {
  const double contracts = contracts_for(std::fabs(quantity), market.contract_size, market.amount_step);
  if (!(contracts > 0)) return bh::failure(BinanceError::rejected(0, "position below one contract"));
  return okx_place_own(c, market, protective_id, OkxOwnAsk{is_long, trigger, std::nullopt}, [&](std::int64_t id) {
    return Value{{"instId", market.market_id},
                 {"tdMode", "isolated"},
                 {"side", is_long ? "sell" : "buy"},
                 {"ordType", "conditional"},
                 {"sz", text::shortest_decimal(contracts)},
                 {"reduceOnly", true},
                 {"algoClOrdId", okx_own_client_id(id)},
                 {"slTriggerPx", text::shortest_decimal(trigger)},
                 {"slOrdPx", "-1"},
                 {"slTriggerPxType", "mark"}};
  });
}

std::vector<ProtectiveReplacement> okx_fit_sized(VenueClient& c, const VenueMarket& market) {
  std::vector<ProtectiveReplacement> out;
  const auto position = position_size(c, market);
  if (!position || !*position) return out;
  const auto listing = okx_listing(c, market, {});
  if (!listing) return out;
  const double target = contracts_for(std::fabs((*position)->size), market.contract_size, market.amount_step);
  const double tolerance = (market.amount_step > 0 ? 0.5 * market.amount_step : 1e-9 * target) * market.contract_size;
  for (const OwnProtective& o : listing->orders) {
    if (o.take_profit || !o.size || std::fabs(*o.size - target * market.contract_size) <= tolerance) continue;
    // The new order first: a failed placement leaves the old one resting.
    std::int64_t id = protective_ids::next();
    if (!okx_place_sized_stop(c, market, (*position)->size > 0, id, o.trigger, (*position)->size)) return out;
    out.push_back({o.id, id});
    (void)okx_cancel_listed(c, market, o);
  }
  return out;
}

BinanceResult<ProtectiveListing> bybit_listing(VenueClient& c, const VenueMarket& market, const ListingAsk& ask) {
  const auto read = client::contained([&] {
    return c.client->request("private", "GET", "v5/position/list",
                             Value{{"category", "linear"}, {"symbol", market.market_id}});
  });
  if (!read) return bh::failure(map_error(read.error()));
  const Value& list = value_get(value_get(*read, "result"), "list");
  if (!list.is_array()) return bh::failure(BinanceError::unknown());
  ProtectiveListing out;
  for (const Value& entry : list) {
    if (!(number_of(value_get(entry, "size")) > 0)) continue;
    for (const bool take : {false, true}) {
      const double level = number_of(value_get(entry, take ? "takeProfit" : "stopLoss"));
      if (!(level > 0)) continue;
      const auto& expected = take ? ask.take_level : ask.stop_level;
      const bool own = expected && same_level(market, level, on_tick(market, *expected));
      if (!own && !ask.others_closing_long) continue;
      OwnProtective o;
      o.order = take ? "takeProfit" : "stopLoss";
      o.take_profit = take;
      o.trigger = level;
      o.closes_position = true;
      if (own) {
        // The slot is named by the id the caller knows it by, else by the one it got when first listed at this
        // level, which the caller may adopt.
        const auto named = std::ranges::find_if(ask.named, [&](std::int64_t id) {
          return (kind_of_id(id) == ProtectiveKind::TakeProfit) == take;
        });
        o.id = named != ask.named.end()
                   ? *named
                   : protective_ids::slot_id("bybit " + market.market_id,
                                             format_to_step(on_tick(market, level), market.tick_size), take);
        out.tolerance = std::max(out.tolerance, trigger_tolerance(market, level));
        out.orders.push_back(std::move(o));
      } else {
        out.others.push_back(std::move(o));
      }
    }
    break;  // one-way: the first entry with a size is the position
  }
  return out;
}

}  // namespace velmora::exchange::venue::adapter
