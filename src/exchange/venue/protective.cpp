#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "exchange/own_orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue/bingx.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/operations.hpp"
#include "exchange/venue/values.hpp"
#include "platform/tasks.hpp"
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

BinanceResult<std::int64_t> look_up_protective(
    VenueClient& c, const VenueMarket& market, const VenuePosition& position, std::int64_t protective_id,
    const std::function<const RestingProtective*(const std::vector<RestingProtective>&)>& find,
    std::optional<BinanceError> unplaced, bool accepted, std::stop_token stop) {
  std::size_t listed = 0;
  // Accepted: the first read confirms it, and only a failure of the reads after the waits leaves it unconfirmed.
  for (std::size_t round = 0;; ++round) {
    auto records = resting_protectives(c, market, position, protective_id);
    if (records) {
      if (find(*records)) return protective_id;
      listed = records->size();
    } else if (!(accepted && round == 0)) {
      return bh::failure(orders::placed_unconfirmed(protective_id));
    }
    if (round == orders::kReadSideWaits.size()) break;
    if (!platform::Runtime::sleep_for(stop, orders::kReadSideWaits[round]))
      return bh::failure(orders::placed_unconfirmed(protective_id));
  }
  if (unplaced) return bh::failure(std::move(*unplaced));
  return bh::failure(
      BinanceError::rejected(0, "protective not live after placement (" + std::to_string(listed) + " resting)"));
}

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
  // An order closing the whole position reduces it whatever its reduce-only flag says.
  if ((o.reduce_only == false && !o.close_position) || !position || position->size == 0 ||
      !(position->entry_price > 0))
    return std::nullopt;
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
    if (o.timestamp && *o.timestamp > 0) r.placed_at = static_cast<std::uint64_t>(*o.timestamp);
    const bool has_client_id = o.client_order_id && !o.client_order_id->empty();
    if (own_id && has_client_id)
      if (const auto slot = own_slot(spec, *o.client_order_id, *own_id)) {
        r.own = true;
        r.slot = *slot;
      }
    r.foreign = has_client_id && !r.own && is_foreign(*o.client_order_id);
    r.anonymous = !has_client_id;
    if (has_client_id) r.client_id = *o.client_order_id;
    r.side = o.side;
    r.reduce_only = o.reduce_only;
    r.closes_position = o.close_position;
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

double trigger_tolerance(const VenueMarket& market, double trigger) {
  return market.tick_size > 0 ? market.tick_size / 2 : 1e-9 * std::fabs(trigger);
}

std::optional<std::pair<std::int64_t, std::uint32_t>> own_id_of(const VenueSpec& spec, std::string_view client_id,
                                                                std::span<const std::int64_t> placed) {
  if (spec.client_id_style == ClientIdStyle::Numeric) {
    // A hash of the id's text: only the ids placed can be tried against it.
    for (const std::int64_t id : placed)
      if (const auto slot = own_slot(spec, client_id, id)) return std::pair{id, *slot};
    return std::nullopt;
  }
  std::string_view t = client_id;
  if (t.starts_with("t-")) t.remove_prefix(2);
  if (!t.starts_with("vk")) return std::nullopt;
  t.remove_prefix(2);
  std::int64_t id = 0;
  if (std::from_chars(t.data(), t.data() + t.size(), id).ec != std::errc{}) return std::nullopt;
  if (const auto slot = own_slot(spec, client_id, id)) return std::pair{id, *slot};
  return std::nullopt;
}

std::string request_symbol(const VenueSpec& spec, const VenueMarket& market) {
  return position_symbol_of(market.symbol, spec.margin);
}

std::vector<ProtectiveRequest> requests_of(const VenueSpec& spec, const VenueMarket& market,
                                           const ProtectiveRequests* requests) {
  if (!requests) return {};
  std::vector<ProtectiveRequest> out = requests->of(spec.id);
  const std::string symbol = request_symbol(spec, market);
  std::erase_if(out, [&](const ProtectiveRequest& r) { return r.symbol != symbol || !r.protective_id; });
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::int64_t> requested_ids(const std::vector<ProtectiveRequest>& requests) {
  std::vector<std::int64_t> out;
  for (const ProtectiveRequest& r : requests)
    if (std::find(out.begin(), out.end(), *r.protective_id) == out.end()) out.push_back(*r.protective_id);
  return out;
}

std::vector<std::optional<std::int64_t>> placed_ids(const VenueSpec& spec, const VenueMarket& market,
                                                    const std::vector<RestingProtective>& records,
                                                    ProtectiveRequests* requests, std::span<const std::int64_t> named) {
  std::vector<std::optional<std::int64_t>> out(records.size());
  const std::vector<ProtectiveRequest> stored = requests_of(spec, market, requests);
  std::vector<std::int64_t> ids = requested_ids(stored);
  for (const std::int64_t id : named)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  const auto learn = [&](std::int64_t protective_id, const RestingProtective& r) {
    if (requests) requests->answer(spec.id, protective_id, order_id_number(r.id));
  };
  std::vector<std::size_t> unnamed;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RestingProtective& r = records[i];
    if (r.foreign) continue;
    if (r.anonymous) {
      if (!spec.lists_client_ids) unnamed.push_back(i);
      continue;
    }
    const auto own = own_id_of(spec, r.client_id, ids);
    if (!own || kind_of_id(own->first) != r.kind) continue;
    out[i] = own->first;
    if (own->second == 0) learn(own->first, r);
  }
  if (!requests) return out;
  // An order listed without a client id: first the request whose reply named it, else the newest unanswered
  // request of its kind and trigger placed just before it. The newest orders choose first, so that of two orders
  // at one trigger each takes the request it answers, and every request answers one order.
  std::stable_sort(unnamed.begin(), unnamed.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].placed_at > records[b].placed_at; });
  const std::string symbol = request_symbol(spec, market);
  for (const std::size_t i : unnamed) {
    const RestingProtective& r = records[i];
    const bool take = r.kind == ProtectiveKind::TakeProfit;
    const std::int64_t number = order_id_number(r.id);
    const auto named = std::find_if(stored.begin(), stored.end(), [&](const ProtectiveRequest& q) {
      return q.order_id == number && q.take_profit == take;
    });
    if (named != stored.end()) {
      out[i] = named->protective_id;
      continue;
    }
    const auto request =
        requests->match(spec.id, symbol, take, r.trigger, trigger_tolerance(market, r.trigger), r.placed_at, number);
    if (!request || !request->protective_id) continue;
    out[i] = request->protective_id;
    learn(*request->protective_id, r);
  }
  return out;
}

const RestingProtective* find_order(const std::vector<RestingProtective>& records, ProtectiveKind kind,
                                    const std::vector<std::optional<std::int64_t>>& ids, std::int64_t protective_id) {
  for (const RestingProtective* r : orders_of_kind(records, kind))
    if (r->own) return r;
  for (std::size_t i = 0; i < records.size() && i < ids.size(); ++i)
    if (records[i].kind == kind && ids[i] == protective_id) return &records[i];
  return nullptr;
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

bool bybit_slot_order_fired(const Value& entry, std::string_view market_id, ProtectiveKind kind,
                            std::optional<std::string_view> closing_side, std::uint64_t since) {
  if (text_of(value_get(entry, "symbol")) != market_id) return false;
  const auto status = text_of(value_get(entry, "orderStatus"));
  if (status != "Filled" && status != "Triggered") return false;
  // Either name will do: the reply carries both, and the reference defines each on its own.
  const bool take = kind == ProtectiveKind::TakeProfit;
  if (text_of(value_get(entry, "stopOrderType")) != (take ? "TakeProfit" : "StopLoss") &&
      text_of(value_get(entry, "createType")) != (take ? "CreateByTakeProfit" : "CreateByStopLoss"))
    return false;
  if (closing_side && text_of(value_get(entry, "side")) != *closing_side) return false;
  const auto updated = whole_of(value_get(entry, "updatedTime"));
  return updated && *updated >= static_cast<std::int64_t>(since);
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

BinanceResult<std::int64_t> place_protective(VenueClient& c, const VenueMarket& market, double position_size,
                                             double entry_price, double trigger, std::int64_t protective_id,
                                             std::uint32_t slot, ProtectiveKind kind, std::stop_token stop,
                                             bool beside_whole) {
  const double contracts = contracts_for(std::fabs(position_size), market.contract_size, market.amount_step);
  if (!(contracts > 0)) return bh::failure(BinanceError::rejected(0, "position below one contract"));
  const std::string client_id = protective_client_id(*c.spec, protective_id, slot);
  Value params = order_params(*c.spec, kind, trigger, client_id);
  if (c.spec->isolated == IsolatedStyle::PerOrder) params["marginMode"] = "isolated";
  // Known before it goes out: an order whose reply is lost, or one placed before a restart, is still found as
  // the application's own. Dated just before it is sent, not by its id: the id is chosen before the session
  // opens and the position is read, which may take longer than the window a listed order is matched in.
  if (c.requests)
    c.requests->record(ProtectiveRequest{std::string(c.venue), request_symbol(*c.spec, market),
                                         kind == ProtectiveKind::TakeProfit, trigger, bh::now_ms(), protective_id,
                                         std::nullopt});
  const auto create = [&] {
    return client::contained([&] {
      return c.client->create_order(market.symbol, "market", position_size > 0 ? "sell" : "buy", contracts,
                                    std::nullopt, params);
    });
  };
  auto placed = create();
  // Only BingX's orders carry the whole-position form. Refused for that form, or beside the one BingX takes of a kind,
  // the same trigger goes once more, sized to the position and reduce-only; a refusal of that one is the answer, so
  // the caller's last resort is unchanged.
  if (!placed && params.contains("closePosition") &&
      (bingx::refuses_close_position(placed.error()) ||
       (beside_whole && bingx::refuses_second_protective(placed.error())))) {
    params.erase("closePosition");
    params["reduceOnly"] = true;
    placed = create();
  }
  const VenuePosition position{position_size, entry_price};
  const double tolerance = trigger_tolerance(market, trigger);
  const auto at_trigger = [&](const RestingProtective& r) {
    return r.kind == kind && std::fabs(r.trigger - trigger) <= tolerance;
  };
  // This request's order: its own client id, an order listed without one, or the one its stored request answers.
  const auto find = [&](const std::vector<RestingProtective>& records) -> const RestingProtective* {
    const auto ids = placed_ids(*c.spec, market, records, c.requests);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const RestingProtective& r = records[i];
      if (at_trigger(r) && ((r.own && r.slot == slot) || (!r.own && !r.foreign) || ids[i] == protective_id)) return &r;
    }
    return nullptr;
  };
  if (!placed) {
    BinanceError refused = map_error(placed.error());
    // One already rests for the position: an own one at the trigger is the answer.
    if (bingx::refuses_second_protective(placed.error())) {
      auto records = resting_protectives(c, market, position, std::nullopt);
      if (!records) return bh::failure(std::move(refused));
      const auto ids = placed_ids(*c.spec, market, *records, c.requests);
      for (std::size_t i = 0; i < records->size(); ++i)
        if (ids[i] && at_trigger((*records)[i])) return *ids[i];
      return bh::failure(std::move(refused));
    }
    if (refused.kind != BinanceError::Kind::Unknown && refused.kind != BinanceError::Kind::NetworkUnavailable)
      return bh::failure(std::move(refused));
    // The reply lost: the order may rest all the same.
    return look_up_protective(c, market, position, protective_id, find, std::move(refused), false, std::move(stop));
  }
  if (const auto order = text_of(value_get(*placed, "id")); order && !order->empty() && c.requests)
    c.requests->answer(c.venue, protective_id, order_id_number(*order));
  return look_up_protective(c, market, position, protective_id, find, std::nullopt, true, std::move(stop));
}

namespace {

// Bybit's position slot of one kind: its level (0 when empty or nothing is held), and the side of an order that
// closes what is held (none when flat).
struct BybitSlot {
  double level = 0.0;
  std::optional<std::string> closing_side;
};

BinanceResult<BybitSlot> bybit_slot(VenueClient& c, const VenueMarket& market, ProtectiveKind kind) {
  const auto positions = client::contained([&] {
    return c.client->request("private", "GET", "v5/position/list",
                             Value{{"category", "linear"}, {"symbol", market.market_id}});
  });
  if (!positions) return bh::failure(map_error(positions.error()));
  const Value& list = value_get(value_get(*positions, "result"), "list");
  if (list.is_array())
    for (const Value& p : list) {
      if (!(number_of(value_get(p, "size")) > 0)) continue;
      // One-way: the first entry with a size is the position.
      BybitSlot out;
      const double level = number_of(value_get(p, kind == ProtectiveKind::StopLoss ? "stopLoss" : "takeProfit"));
      if (level > 0) out.level = level;
      const auto side = text_of(value_get(p, "side"));
      if (side == "Buy") out.closing_side = "Sell";
      if (side == "Sell") out.closing_side = "Buy";
      return out;
    }
  return BybitSlot{};
}

constexpr std::uint64_t kDayMs = 86'400'000;
// Bybit answers its order history seven days a request at most, for the last two years, 50 entries a page.
constexpr std::uint64_t kBybitWindowMs = 7 * kDayMs;
constexpr std::uint64_t kBybitHistoryMs = 730 * kDayMs;
constexpr int kBybitPageLimit = 50;
constexpr int kBybitPages = 100;  // of one window, at most
// The history may show an order's end a little late: a read that found nothing vouches only for the time up to
// this much before its end.
constexpr std::uint64_t kBybitHistoryLagMs = 60'000;
constexpr std::size_t kBybitRemembered = 256;
// Bybit takes a request stamped up to a second ahead of its clock: the order it makes when a stop is set may be
// dated that much before the id's time, and the history is read from a little before it.
constexpr std::uint64_t kBybitClockSkewMs = 5'000;

// One window of the history, page by page: whether an entry is the slot's order firing.
BinanceResult<bool> bybit_window_fired(VenueClient& c, const VenueMarket& market, ProtectiveKind kind,
                                       std::optional<std::string_view> closing_side, std::uint64_t set_at,
                                       std::uint64_t from, std::uint64_t to) {
  std::string cursor;
  for (int page = 0; page < kBybitPages; ++page) {
    Value params{{"category", "linear"},
                 {"symbol", market.market_id},
                 {"startTime", from},
                 {"endTime", to},
                 {"limit", kBybitPageLimit}};
    if (!cursor.empty()) params["cursor"] = cursor;
    const auto reply =
        client::contained([&] { return c.client->request("private", "GET", "v5/order/history", params); });
    if (!reply) return bh::failure(map_error(reply.error()));
    const Value& result = value_get(*reply, "result");
    const Value& list = value_get(result, "list");
    if (list.is_array())
      for (const Value& entry : list)
        if (bybit_slot_order_fired(entry, market.market_id, kind, closing_side, set_at)) return true;
    std::string next = text_of(value_get(result, "nextPageCursor")).value_or("");
    if (next.empty()) return false;
    if (next == cursor) break;
    cursor = std::move(next);
  }
  // A cursor that does not end: the window was not read.
  return bh::failure(BinanceError::unknown());
}

// Whether the slot's order of `id` fired, read from Bybit's order history from the time the stop was set up to
// now. Bybit's reference does not say whether startTime picks orders by their creation or their last update, and
// the slot's order is made when the stop is set: the stop's first week is read every time, the rest from where the
// last read found nothing.
BinanceResult<bool> bybit_slot_fired(VenueClient& c, const VenueMarket& market, std::int64_t id, ProtectiveKind kind,
                                     std::optional<std::string_view> closing_side) {
  const std::uint64_t now = bh::now_ms();
  std::uint64_t set_at = created_at_of_id(id);
  // An id stepped above ones stored ahead of the clock does not tell when its stop was set: the last week then.
  if (set_at > now + kBybitClockSkewMs) set_at = now > kBybitWindowMs ? now - kBybitWindowMs : 0;
  const std::uint64_t first = std::min(std::max(set_at > kBybitClockSkewMs ? set_at - kBybitClockSkewMs : 0,
                                                now > kBybitHistoryMs ? now - kBybitHistoryMs : 0),
                                       now);
  const auto known = c.unfired_until.find(id);
  const std::uint64_t resume = known == c.unfired_until.end() ? first : std::max(first, known->second);
  for (std::uint64_t from = first; from < now;) {
    const std::uint64_t to = std::min(from + kBybitWindowMs, now);
    const auto fired = bybit_window_fired(c, market, kind, closing_side, set_at, from, to);
    if (!fired) return bh::failure(fired.error());
    if (*fired) return true;
    from = from == first ? std::max(to, resume) : to;
  }
  c.unfired_until[id] = std::max(first, now > kBybitHistoryLagMs ? now - kBybitHistoryLagMs : 0);
  // Ids grow with time: the oldest go first.
  while (c.unfired_until.size() > kBybitRemembered) c.unfired_until.erase(c.unfired_until.begin());
  return false;
}

}  // namespace

BinanceResult<double> bybit_slot_level(VenueClient& c, const VenueMarket& market, ProtectiveKind kind) {
  const auto slot = bybit_slot(c, market, kind);
  if (!slot) return bh::failure(slot.error());
  return slot->level;
}

BinanceResult<bool> bybit_level_set(VenueClient& c, const VenueMarket& market, ProtectiveKind kind) {
  const auto level = bybit_slot_level(c, market, kind);
  if (!level) return bh::failure(level.error());
  return *level > 0;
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
    const auto slot = bybit_slot(c, *market, kind);
    if (!slot) return bh::failure(slot.error());
    if (slot->level > 0) return std::string("NEW");
    // Flat, the side is not known: the slot's order closes whichever way was held.
    const auto fired = bybit_slot_fired(c, *market, protective_id, kind, slot->closing_side);
    if (!fired) return bh::failure(fired.error());
    return std::string(*fired ? "FINISHED" : "CANCELED");
  }
  if (c.venue == "okx") {
    const auto read = [&](const std::string& client_id) {
      return client::contained(
          [&] { return c.client->request("private", "GET", "trade/order-algo", Value{{"algoClOrdId", client_id}}); });
    };
    auto reply = read(okx_algo_client_id(protective_id));
    std::optional<std::string> state;
    if (reply) state = okx_algo_status(*reply, kind);
    // No order of the pair: a take-profit placed on its own carries its own id.
    if (kind == ProtectiveKind::TakeProfit && (reply ? !state : is_a(reply.error().cls, ErrorClass::OrderNotFound))) {
      reply = read(okx_own_client_id(protective_id));
      if (reply) state = okx_algo_status(*reply, kind);
    }
    if (!reply) return bh::failure(map_error(reply.error()));
    if (!state) return bh::failure(BinanceError::rejected(-2013, "algo order not found"));
    return *std::move(state);
  }
  auto position = position_size(c, *market);
  if (!position) return bh::failure(position.error());
  if (*position) {
    auto records = resting_protectives(c, *market, *position, protective_id);
    if (!records) return bh::failure(records.error());
    if (find_order(*records, kind, placed_ids(*c.spec, *market, *records, c.requests), protective_id))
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

TradeRow trade_row(const Value& t, double contract_size) {
  const Value& fee = value_get(t, "fee");
  TradeRow out;
  out.time = whole_of(value_get(t, "timestamp"));
  RawTrade& r = out.trade;
  r.id = static_cast<std::uint64_t>(order_id_number(text_of(value_get(t, "id")).value_or("")));
  r.order_id = static_cast<std::uint64_t>(order_id_number(text_of(value_get(t, "order")).value_or("")));
  r.side = text_of(value_get(t, "side")) == "buy" ? "BUY" : "SELL";
  r.price = text::shortest_decimal(number_of(value_get(t, "price")));
  r.qty = text::shortest_decimal(number_of(value_get(t, "amount")) * contract_size);
  r.commission = text::shortest_decimal(number_of(value_get(fee, "cost")));
  r.commission_asset = text_of(value_get(fee, "currency")).value_or("");
  r.time = out.time && *out.time > 0 ? static_cast<std::uint64_t>(*out.time) : 0;
  return out;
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
      TradeRow row = trade_row(t, market->contract_size);
      // The next page starts after the newest fill seen; a time at the very top of the range has no after.
      if (row.time && *row.time < std::numeric_limits<std::int64_t>::max()) next = std::max(next, *row.time + 1);
      out.push_back(std::move(row.trade));
    }
    if (reply->size() < 100 || next <= cursor) break;
    cursor = next;
  }
  return out;
}

}  // namespace velmora::exchange::venue::adapter
