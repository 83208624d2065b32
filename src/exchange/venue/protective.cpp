#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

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

bool closed_status(const std::optional<std::string>& s) {
  return s && (*s == "closed" || *s == "expired" || *s == "canceled" || *s == "rejected");
}

bool positive(const std::optional<double>& v) { return v && *v > 0; }

std::optional<std::uint32_t> own_slot(const VenueSpec& spec, std::string_view client_id, std::int64_t own_id) {
  for (std::uint32_t n = 0; n < 16; ++n)
    if (client_id == protective_client_id(spec, own_id, n)) return n;
  return std::nullopt;
}

}  // namespace

ProtectiveKind kind_of_id(std::int64_t id) {
  return id % 10 == 1 ? ProtectiveKind::TakeProfit : ProtectiveKind::StopLoss;
}

std::uint64_t created_at_of_id(std::int64_t id) { return id / 10 < 0 ? 0 : static_cast<std::uint64_t>(id / 10); }

std::string protective_client_id(const VenueSpec& spec, std::int64_t protective_id, std::uint32_t slot) {
  std::string id = "vk" + std::to_string(protective_id);
  if (slot != 0) id += "r" + std::to_string(slot);
  return venue_client_id(spec.client_id_style, id);
}

Value order_params(const VenueSpec& spec, ProtectiveKind kind, double trigger, std::string_view client_id) {
  Value params = Value::object();
  params[kind == ProtectiveKind::StopLoss ? "stopLossPrice" : "takeProfitPrice"] = trigger;
  params["clientOrderId"] = std::string(client_id);
  if (spec.stop == StopStyle::ClosesPosition && spec.id == "bingx")
    params["closePosition"] = true;
  else
    params["reduceOnly"] = true;
  return params;
}

std::optional<KindAndTrigger> protective_kind(const VenueOrder& o, const std::optional<VenuePosition>& position) {
  std::optional<double> price = o.stop_loss_price     ? o.stop_loss_price
                                : o.take_profit_price ? o.take_profit_price
                                : o.trigger_price     ? o.trigger_price
                                                      : o.stop_price;
  if (!positive(price)) return std::nullopt;
  if (positive(o.stop_loss_price)) return KindAndTrigger{ProtectiveKind::StopLoss, *price};
  if (positive(o.take_profit_price)) return KindAndTrigger{ProtectiveKind::TakeProfit, *price};
  if (o.reduce_only == false || !position || position->size == 0 || !(position->entry_price > 0)) return std::nullopt;
  const bool is_long = position->size > 0;
  if (o.side && *o.side == (is_long ? "buy" : "sell")) return std::nullopt;
  const bool below = *price < position->entry_price;
  const bool stop = is_long ? below : !below;
  return KindAndTrigger{stop ? ProtectiveKind::StopLoss : ProtectiveKind::TakeProfit, *price};
}

bool is_foreign(std::string_view id) {
  if (id.starts_with("t-")) id.remove_prefix(2);
  if (id.size() >= 2 && (id.starts_with("vk") || id.starts_with("0x"))) return false;
  return id.find_first_not_of("0123456789") != std::string_view::npos;
}

std::vector<RestingProtective> protective_records(const VenueSpec& spec, const std::vector<VenueOrder>& orders,
                                                  const std::optional<VenuePosition>& position,
                                                  std::optional<std::int64_t> own_id) {
  std::vector<RestingProtective> out;
  for (const VenueOrder& o : orders) {
    if (closed_status(o.status) || !o.id || o.id->empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const RestingProtective& r) { return r.id == *o.id; })) continue;
    const auto kind = protective_kind(o, position);
    if (!kind) continue;
    RestingProtective r;
    r.id = *o.id;
    r.kind = kind->kind;
    r.trigger = kind->trigger;
    r.amount = o.amount.value_or(0.0);
    const bool has_client_id = o.client_order_id && !o.client_order_id->empty();
    if (own_id && has_client_id)
      if (const auto slot = own_slot(spec, *o.client_order_id, *own_id)) {
        r.own = true;
        r.slot = *slot;
      }
    r.foreign = has_client_id && !r.own && is_foreign(*o.client_order_id);
    r.anonymous = !has_client_id;
    if (has_client_id) r.client_id = *o.client_order_id;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<const RestingProtective*> orders_of_kind(const std::vector<RestingProtective>& records,
                                                     ProtectiveKind kind) {
  std::vector<const RestingProtective*> out;
  for (const RestingProtective& r : records)
    if (r.kind == kind && !r.foreign) out.push_back(&r);
  return out;
}

const RestingProtective* find_order(const std::vector<RestingProtective>& records, ProtectiveKind kind,
                                    std::optional<double> placed_trigger, double tolerance) {
  const auto candidates = orders_of_kind(records, kind);
  for (const RestingProtective* r : candidates)
    if (r->own) return r;
  if (!placed_trigger) return nullptr;
  for (const RestingProtective* r : candidates)
    if (r->anonymous && std::fabs(r->trigger - *placed_trigger) <= tolerance) return r;
  return nullptr;
}

double trigger_tolerance(const VenueMarket& market, double trigger) {
  return market.tick_size > 0 ? market.tick_size / 2 : 1e-9 * std::fabs(trigger);
}

namespace {

struct PlacedTriggers {
  std::mutex mu;
  std::map<std::int64_t, double> by_id;
};
PlacedTriggers& placed_triggers() {
  static PlacedTriggers p;
  return p;
}
// Ids grow with the clock: the oldest go first.
constexpr std::size_t kPlacedTriggersKept = 4096;

}  // namespace

void remember_trigger(std::int64_t protective_id, double trigger) {
  auto& p = placed_triggers();
  std::lock_guard lk(p.mu);
  p.by_id.insert_or_assign(protective_id, trigger);
  while (p.by_id.size() > kPlacedTriggersKept) p.by_id.erase(p.by_id.begin());
}

std::optional<std::pair<std::int64_t, std::uint32_t>> own_id_of(const VenueSpec& spec, std::string_view client_id) {
  if (spec.client_id_style != ClientIdStyle::Numeric) {
    std::string_view t = client_id;
    if (t.starts_with("t-")) t.remove_prefix(2);
    if (!t.starts_with("vk")) return std::nullopt;
    t.remove_prefix(2);
    std::int64_t id = 0;
    if (std::from_chars(t.data(), t.data() + t.size(), id).ec != std::errc{}) return std::nullopt;
    if (const auto slot = own_slot(spec, client_id, id)) return std::pair{id, *slot};
    return std::nullopt;
  }
  auto& p = placed_triggers();
  std::lock_guard lk(p.mu);
  for (auto it = p.by_id.rbegin(); it != p.by_id.rend(); ++it)
    if (const auto slot = own_slot(spec, client_id, it->first)) return std::pair{it->first, *slot};
  return std::nullopt;
}

std::optional<double> placed_trigger(std::int64_t protective_id) {
  auto& p = placed_triggers();
  std::lock_guard lk(p.mu);
  const auto it = p.by_id.find(protective_id);
  if (it == p.by_id.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> own_protective_id(const VenueSpec& spec, const RestingProtective& r, double tolerance) {
  if (r.foreign) return std::nullopt;
  if (!r.anonymous) {
    const auto own = own_id_of(spec, r.client_id);
    if (own && kind_of_id(own->first) == r.kind) return own->first;
    return std::nullopt;
  }
  auto& p = placed_triggers();
  std::lock_guard lk(p.mu);
  for (auto it = p.by_id.rbegin(); it != p.by_id.rend(); ++it)
    if (kind_of_id(it->first) == r.kind && std::fabs(it->second - r.trigger) <= tolerance) return it->first;
  return std::nullopt;
}

bool protective_filled(const VenueSpec& spec, const std::vector<VenueOrder>& closed, std::int64_t protective_id,
                       ProtectiveKind kind, std::uint64_t created_at) {
  for (const VenueOrder& o : closed) {
    if (o.status != "closed" || !positive(o.filled)) continue;
    const auto time = o.timestamp ? o.timestamp : o.last_update_timestamp;
    if (time && *time < static_cast<std::int64_t>(created_at)) continue;
    if (o.client_order_id && !o.client_order_id->empty()) {
      if (own_slot(spec, *o.client_order_id, protective_id)) return true;
    } else if (const auto k = protective_kind(o, std::nullopt); k && k->kind == kind) {
      return true;
    }
  }
  return false;
}

bool any_filled(const Value& list) {
  if (!list.is_array()) return false;
  for (const Value& entry : list)
    if (text_of(value_get(entry, "orderStatus")) == "Filled") return true;
  return false;
}

std::optional<double> bybit_position_stop(const Value& reply) {
  const Value& list = value_get(value_get(reply, "result"), "list");
  if (!list.is_array()) return std::nullopt;
  for (const Value& entry : list) {
    if (!(number_of(value_get(entry, "size")) > 0)) continue;
    const double stop = number_of(value_get(entry, "stopLoss"));
    if (stop > 0) return stop;
    return std::nullopt;
  }
  return std::nullopt;
}

BinanceResult<void> place_protective(VenueClient& c, const VenueMarket& market, double position_size,
                                     double entry_price, double trigger, std::int64_t protective_id, std::uint32_t slot,
                                     ProtectiveKind kind) {
  const double contracts = contracts_for(std::fabs(position_size), market.contract_size, market.amount_step);
  if (!(contracts > 0)) return bh::failure(BinanceError::rejected(0, "position below one contract"));
  const std::string client_id = protective_client_id(*c.spec, protective_id, slot);
  Value params = order_params(*c.spec, kind, trigger, client_id);
  if (c.spec->isolated == IsolatedStyle::PerOrder) params["marginMode"] = "isolated";
  const auto placed = client::contained([&] {
    return c.client->create_order(market.symbol, "market", position_size > 0 ? "sell" : "buy", contracts, std::nullopt,
                                  params);
  });
  if (!placed) return bh::failure(map_error(placed.error()));
  remember_trigger(protective_id, trigger);
  auto records = resting_protectives(c, market, VenuePosition{position_size, entry_price}, protective_id);
  if (!records) return bh::failure(records.error());
  const double tolerance = trigger_tolerance(market, trigger);
  for (const RestingProtective& r : *records)
    if (r.kind == kind && std::fabs(r.trigger - trigger) <= tolerance &&
        ((r.own && r.slot == slot) || (!r.own && !r.foreign)))
      return {};
  return bh::failure(BinanceError::rejected(
      0, "protective not live after placement (" + std::to_string(records->size()) + " resting)"));
}

BinanceResult<bool> bybit_level_set(VenueClient& c, const VenueMarket& market, ProtectiveKind kind) {
  const auto positions = client::contained([&] {
    return c.client->request("private", "GET", "v5/position/list",
                             Value{{"category", "linear"}, {"symbol", market.market_id}});
  });
  if (!positions) return bh::failure(map_error(positions.error()));
  const Value& list = value_get(value_get(*positions, "result"), "list");
  if (list.is_array())
    for (const Value& p : list) {
      const auto size = numeric_of(value_get(p, "size"));
      const auto level = numeric_of(value_get(p, kind == ProtectiveKind::StopLoss ? "stopLoss" : "takeProfit"));
      if (size && *size > 0 && level && *level > 0) return true;
    }
  return false;
}

BinanceResult<std::vector<RestingProtective>> resting_protectives(VenueClient& c, const VenueMarket& market,
                                                                  const std::optional<VenuePosition>& position,
                                                                  std::optional<std::int64_t> own_id) {
  auto orders = open_orders(c, market);
  if (!orders) return bh::failure(orders.error());
  return protective_records(*c.spec, *orders, position, own_id);
}

BinanceResult<std::string> protective_status(VenuePool& pool, const vault::ExchangeCredential& credential,
                                             std::string_view symbol, std::int64_t protective_id) {
  const ProtectiveKind kind = kind_of_id(protective_id);
  const std::uint64_t created_at = created_at_of_id(protective_id);
  auto session = Session::open(pool, credential, symbol);
  if (!session) return bh::failure(session.error());
  VenueClient& c = session->client();
  const VenueMarket* market = &session->market();
  if (c.venue == "bybit") {
    const auto set = bybit_level_set(c, *market, kind);
    if (!set) return bh::failure(set.error());
    if (*set) return std::string("NEW");
    const auto history = client::contained([&] {
      return c.client->request("private", "GET", "v5/order/history",
                               Value{{"category", "linear"},
                                     {"symbol", market->market_id},
                                     {"stopOrderType", kind == ProtectiveKind::StopLoss ? "StopLoss" : "TakeProfit"},
                                     {"startTime", created_at},
                                     {"limit", 20}});
    });
    if (!history) return bh::failure(map_error(history.error()));
    return std::string(any_filled(value_get(value_get(*history, "result"), "list")) ? "FINISHED" : "CANCELED");
  }
  if (c.venue == "okx") {
    const auto reply = client::contained([&] {
      return c.client->request("private", "GET", "trade/order-algo",
                               Value{{"algoClOrdId", okx_algo_client_id(protective_id)}});
    });
    if (!reply) return bh::failure(map_error(reply.error()));
    auto state = okx_algo_status(*reply);
    if (!state) return bh::failure(BinanceError::rejected(-2013, "algo order not found"));
    return *std::move(state);
  }
  auto position = position_size(c, *market);
  if (!position) return bh::failure(position.error());
  if (*position) {
    auto records = resting_protectives(c, *market, *position, protective_id);
    if (!records) return bh::failure(records.error());
    const std::optional<double> trigger = placed_trigger(protective_id);
    if (find_order(*records, kind, trigger, trigger_tolerance(*market, trigger.value_or(0.0))))
      return std::string("NEW");
  }
  std::vector<VenueOrder> closed;
  for (const Value& params : {trigger_params(c), Value::object()}) {
    const auto reply = client::contained([&] {
      return c.client->fetch_closed_orders(market->symbol, static_cast<std::int64_t>(created_at), 50, params);
    });
    if (!reply) {
      if (is_form_refusal(reply.error().cls)) continue;
      return bh::failure(map_error(reply.error()));
    }
    append_orders(*reply, closed);
  }
  return std::string(protective_filled(*c.spec, closed, protective_id, kind, created_at) ? "FINISHED" : "CANCELED");
}

BinanceResult<std::vector<RawTrade>> my_trades(VenuePool& pool, const vault::ExchangeCredential& credential,
                                               std::string_view symbol, std::uint64_t since_ms) {
  auto session = Session::open(pool, credential, symbol);
  if (!session) return bh::failure(session.error());
  VenueClient& c = session->client();
  const VenueMarket* market = &session->market();
  std::vector<RawTrade> out;
  std::int64_t cursor = static_cast<std::int64_t>(since_ms);
  for (int page = 0; page < 20; ++page) {
    const auto reply =
        client::contained([&] { return c.client->fetch_my_trades(market->symbol, cursor, 100, Value()); });
    if (!reply) return bh::failure(map_error(reply.error()));
    if (!reply->is_array()) return bh::failure(BinanceError::unknown());
    std::int64_t next = cursor;
    for (const Value& t : *reply) {
      const std::int64_t time = static_cast<std::int64_t>(number_of(value_get(t, "timestamp")));
      const Value& fee = value_get(t, "fee");
      RawTrade r;
      r.id = static_cast<std::uint64_t>(order_id_number(text_of(value_get(t, "id")).value_or("")));
      r.order_id = static_cast<std::uint64_t>(order_id_number(text_of(value_get(t, "order")).value_or("")));
      r.side = text_of(value_get(t, "side")) == "buy" ? "BUY" : "SELL";
      r.price = text::shortest_decimal(number_of(value_get(t, "price")));
      r.qty = text::shortest_decimal(number_of(value_get(t, "amount")) * market->contract_size);
      r.commission = text::shortest_decimal(number_of(value_get(fee, "cost")));
      r.commission_asset = text_of(value_get(fee, "currency")).value_or("");
      r.time = time > 0 ? static_cast<std::uint64_t>(time) : 0;
      out.push_back(std::move(r));
      next = std::max(next, time + 1);
    }
    if (reply->size() < 100 || next <= cursor) break;
    cursor = next;
  }
  return out;
}

}  // namespace velmora::exchange::venue::adapter
