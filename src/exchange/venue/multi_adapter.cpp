#include "exchange/venue/multi_adapter.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "exchange/manager.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/key_readers.hpp"
#include "exchange/venue/operations.hpp"
#include "exchange/venue/values.hpp"
#include "util/text.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::ErrorClass;
using client::Value;
using Cred = vault::ExchangeCredential;

BinanceError setup_failed() { return BinanceError::rejected(0, "venue setup failed"); }

bool margin_success(std::string_view msg) {
  const std::string lower = text::ascii_lower(msg);
  return msg.find("not modified") != std::string_view::npos || lower.find("same") != std::string::npos ||
         msg.find("110026") != std::string_view::npos || msg.find("100028") != std::string_view::npos;
}

// The venue already had that stop.
bool is_not_modified(std::string_view msg) {
  return msg.find("34040") != std::string_view::npos ||
         text::ascii_lower(msg).find("not modified") != std::string::npos;
}

bool leverage_success(std::string_view msg) {
  return msg.find("110043") != std::string_view::npos ||
         text::ascii_lower(msg).find("not modified") != std::string::npos;
}

Value trading_stop(const VenueMarket& market, ProtectiveKind kind, std::string price) {
  Value body{{"category", "linear"}, {"symbol", market.market_id}, {"tpslMode", "Full"}, {"positionIdx", 0}};
  if (kind == ProtectiveKind::TakeProfit) {
    body["takeProfit"] = price;
    if (price != "0") body["tpTriggerBy"] = "MarkPrice";
  } else {
    body["stopLoss"] = price;
    if (price != "0") body["slTriggerBy"] = "MarkPrice";
  }
  return body;
}

// One conditional order that closes the whole position at market when the mark price reaches the trigger.
Value algo_order(const VenueMarket& market, ProtectiveKind kind, bool is_long, std::int64_t id, std::string price) {
  const bool take = kind == ProtectiveKind::TakeProfit;
  return Value{{"instId", market.market_id},
               {"tdMode", "isolated"},
               {"side", is_long ? "sell" : "buy"},
               {"ordType", "conditional"},
               {"closeFraction", "1"},
               {"reduceOnly", true},
               {"algoClOrdId", okx_own_client_id(id)},
               {take ? "tpTriggerPx" : "slTriggerPx", std::move(price)},
               {take ? "tpOrdPx" : "slOrdPx", "-1"},
               {take ? "tpTriggerPxType" : "slTriggerPxType", "mark"}};
}

// The stop and the take-profit as one order, the first to fire cancelling the other: OKX takes one order that
// closes the position per position, and a one-way stop order given both performs only its stop-loss.
Value oco_order(const VenueMarket& market, bool is_long, std::int64_t id, std::string stop, std::string take) {
  Value body = algo_order(market, ProtectiveKind::StopLoss, is_long, id, std::move(stop));
  body["ordType"] = "oco";
  body["tpTriggerPx"] = std::move(take);
  body["tpOrdPx"] = "-1";
  body["tpTriggerPxType"] = "mark";
  return body;
}

client::ClientResult<Value> okx_algo_read(VenueClient& c, std::int64_t id) {
  return client::contained([&] {
    return c.client->request("private", "GET", "trade/order-algo", Value{{"algoClOrdId", okx_algo_client_id(id)}});
  });
}

BinanceResult<std::optional<double>> okx_algo_trigger(VenueClient& c, std::int64_t id) {
  const auto read = okx_algo_read(c, id);
  if (!read) return bh::failure(map_error(read.error()));
  return okx_algo_state(*read);
}

// The take-profit of the order it shares with the stop: whether it still rests there; none when OKX knows no such
// order.
BinanceResult<std::optional<bool>> okx_paired_take(VenueClient& c, std::int64_t id) {
  const auto read = okx_algo_read(c, id);
  if (!read) {
    if (client::is_a(read.error().cls, ErrorClass::OrderNotFound)) return std::optional<bool>();
    return bh::failure(map_error(read.error()));
  }
  const auto status = okx_algo_status(*read, ProtectiveKind::TakeProfit);
  if (!status) return std::optional<bool>();
  return std::optional<bool>(*status == "NEW");
}

// The take-profit leaves the order it shares with the stop by an amend that deletes it (a trigger of 0), so the
// stop rests throughout under its own id; read back before it counts. False: no such order.
BinanceResult<bool> okx_cancel_paired_take(VenueClient& c, const VenueMarket& market, std::int64_t id) {
  const auto rests = okx_paired_take(c, id);
  if (!rests) return bh::failure(rests.error());
  if (!*rests) return false;
  if (!**rests) return true;
  const auto amended = client::contained([&] {
    return c.client->request(
        "private", "POST", "trade/amend-algos",
        Value{{"instId", market.market_id}, {"algoClOrdId", okx_algo_client_id(id)}, {"newTpTriggerPx", "0"}});
  });
  const auto still = okx_paired_take(c, id);
  if (!still) return bh::failure(still.error());
  if (!*still || !**still) return true;
  if (!amended) return bh::failure(map_error(amended.error()));
  return bh::failure(BinanceError::rejected(0, "take-profit still resting after the cancel"));
}

class MultiVenueAdapter final : public VenueAdapter {
 public:
  BinanceResult<AccountSnapshot> account_snapshot(ExchangeManager& m, const Cred& cred, std::stop_token) override {
    return adapter::account_snapshot(m.venue_pool(), cred);
  }

  BinanceResult<SymbolRules> symbol_rules(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                          std::stop_token) override {
    return adapter::symbol_rules(m.venue_pool(), cred, symbol);
  }

  BinanceResult<MarketFill> market_order(ExchangeManager& m, const Cred& cred, std::string_view symbol, double quantity,
                                         bool buy, bool reduce_only, std::string client_order_id,
                                         std::stop_token stop) override {
    std::optional<std::string_view> id;
    if (!client_order_id.empty()) id = client_order_id;
    return adapter::market_order(m.venue_pool(), cred, symbol, quantity, buy, reduce_only, id, std::move(stop));
  }

  BinanceResult<OrderProgress> order_status(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                            std::string_view client_order_id, std::stop_token) override {
    return order_by_client_id(m.venue_pool(), cred, symbol, client_order_id);
  }

  BinanceResult<std::int64_t> place_protective(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                               double trigger, bool is_long, bool take_profit,
                                               std::stop_token) override {
    const ProtectiveKind kind = take_profit ? ProtectiveKind::TakeProfit : ProtectiveKind::StopLoss;
    const std::int64_t id = static_cast<std::int64_t>(bh::now_ms()) * 10 + (take_profit ? 1 : 0);
    VenuePool& pool = m.venue_pool();
    {
      auto session = Session::open(pool, cred, symbol);
      if (!session) return bh::failure(session.error());
      VenueClient& c = session->client();
      const VenueMarket* market = &session->market();
      if (c.venue != "bybit" && c.venue != "okx") {
        if (take_profit && !c.spec->take_profit)
          return bh::failure(BinanceError::rejected(0, "no take-profit order on this venue"));
        auto position = position_size(c, *market);
        if (!position) return bh::failure(position.error());
        if (!*position || (is_long ? !((*position)->size > 0) : (*position)->size > 0))
          return bh::failure(BinanceError::rejected(0, "no open position on that side to protect"));
        auto placed =
            adapter::place_protective(c, *market, (*position)->size, (*position)->entry_price, trigger, id, 0, kind);
        if (!placed) return bh::failure(placed.error());
        return id;
      }
      const auto sent = client::contained([&] {
        if (c.venue == "okx")
          return c.client->request("private", "POST", "trade/order-algo",
                                   algo_order(*market, kind, is_long, id, text::shortest_decimal(trigger)));
        return c.client->request("private", "POST", "v5/position/trading-stop",
                                 trading_stop(*market, kind, text::shortest_decimal(trigger)));
      });
      if (!sent) return bh::failure(map_error(sent.error()));
    }
    // The resting check takes the lock anew.
    auto state = adapter::protective_status(pool, cred, symbol, id);
    if (!state) return bh::failure(state.error());
    if (*state != "NEW")
      return bh::failure(BinanceError::rejected(0, "protective not live after placement (" + *state + ")"));
    return id;
  }

  BinanceResult<StopAndTake> place_stop_and_take(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                                  double stop, double take, bool is_long, std::stop_token) override {
    const std::int64_t id = static_cast<std::int64_t>(bh::now_ms()) * 10;
    VenuePool& pool = m.venue_pool();
    bool with_take = false;
    {
      auto session = Session::open(pool, cred, symbol);
      if (!session) return bh::failure(session.error());
      VenueClient& c = session->client();
      const VenueMarket& market = session->market();
      if (c.venue != "okx")
        return bh::failure(BinanceError::rejected(0, "no stop and take-profit order on this venue"));
      const auto send = [&](const Value& body) {
        return client::contained([&] { return c.client->request("private", "POST", "trade/order-algo", body); });
      };
      if (take > 0) {
        const auto sent =
            send(oco_order(market, is_long, id, text::shortest_decimal(stop), text::shortest_decimal(take)));
        // Refused for the take-profit's level only: nothing was placed, and the stop goes alone.
        if (!sent && !okx_take_refused(sent.error().message)) return bh::failure(map_error(sent.error()));
        with_take = sent.has_value();
      }
      if (!with_take) {
        const auto sent =
            send(algo_order(market, ProtectiveKind::StopLoss, is_long, id, text::shortest_decimal(stop)));
        if (!sent) return bh::failure(map_error(sent.error()));
      }
    }
    // The resting check takes the lock anew.
    auto state = adapter::protective_status(pool, cred, symbol, id);
    if (!state) return bh::failure(state.error());
    if (*state != "NEW")
      return bh::failure(BinanceError::rejected(0, "protective not live after placement (" + *state + ")"));
    return StopAndTake{id, with_take ? std::optional<std::int64_t>(id + 1) : std::nullopt};
  }

  BinanceResult<std::string> protective_status(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                               std::int64_t id, std::stop_token) override {
    return adapter::protective_status(m.venue_pool(), cred, symbol, id);
  }

  BinanceResult<void> cancel_protective(ExchangeManager& m, const Cred& cred, std::string_view symbol, std::int64_t id,
                                        std::stop_token) override {
    const ProtectiveKind kind = kind_of_id(id);
    auto locked = Session::open(m.venue_pool(), cred, symbol);
    if (!locked) return bh::failure(locked.error());
    VenueClient& c = locked->client();
    std::string okx_name = okx_algo_client_id(id);
    if (c.venue == "okx" && kind == ProtectiveKind::TakeProfit) {
      // The take-profit shares its order with the stop, which stays; one placed on its own goes by its own id.
      const auto paired = okx_cancel_paired_take(c, locked->market(), id);
      if (!paired) return bh::failure(paired.error());
      if (*paired) return {};
      okx_name = okx_own_client_id(id);
    }
    if (c.venue == "bybit" || c.venue == "okx") {
      const auto sent = client::contained([&] {
        if (c.venue == "okx")
          return c.client->request(
              "private", "POST", "trade/cancel-algos",
              Value::array({Value{{"instId", locked->market().market_id}, {"algoClOrdId", okx_name}}}));
        return c.client->request("private", "POST", "v5/position/trading-stop",
                                 trading_stop(locked->market(), kind, "0"));
      });
      if (sent) return {};
      if (!client::is_a(sent.error().cls, ErrorClass::OrderNotFound)) return bh::failure(map_error(sent.error()));
      // Not found counts as cancelled only when the venue no longer holds the order.
      const auto rests = c.venue == "okx" ? okx_algo_rests(c, locked->market().market_id, okx_name)
                                          : bybit_level_set(c, locked->market(), kind);
      if (!rests) return bh::failure(rests.error());
      if (*rests) return bh::failure(map_error(sent.error()));
      return {};
    }
    auto position = position_size(c, locked->market());
    if (!position) return bh::failure(position.error());
    auto records = resting_protectives(c, locked->market(), *position, id);
    if (!records) return bh::failure(records.error());
    const RestingProtective* target =
        find_order(*records, kind, placed_ids(*c.spec, locked->market(), *records, c.requests), id);
    // The open orders were read and the order is not among them.
    if (!target) return {};
    const std::string target_id = target->id;
    auto done = cancel_order(c, locked->market(), target_id);
    if (done || done.error().kind != BinanceError::Kind::Rejected || done.error().code != -2013) return done;
    auto again = resting_protectives(c, locked->market(), *position, id);
    if (!again) return bh::failure(again.error());
    if (std::ranges::any_of(*again, [&](const RestingProtective& r) { return r.id == target_id; })) return done;
    return {};
  }

  BinanceResult<bool> position_mode(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                    std::stop_token) override {
    return adapter::position_mode(m.venue_pool(), cred, symbol);
  }

  BinanceResult<void> set_isolated_margin(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                          std::stop_token) override {
    auto locked = Session::open(m.venue_pool(), cred, symbol);
    if (!locked) return bh::failure(locked.error());
    VenueClient& c = locked->client();
    switch (c.spec->isolated) {
      case IsolatedStyle::PerOrder:
      case IsolatedStyle::ViaLeverage:
        return {};
      case IsolatedStyle::NotOffered:
        return bh::failure(BinanceError::rejected(0, std::string(c.venue) + ": no per-position isolated margin"));
      case IsolatedStyle::SetMode:
        break;
    }
    const auto set = client::contained(
        [&] { return c.client->set_margin_mode("isolated", locked->market().symbol, Value::object()); });
    if (set || margin_success(set.error().message)) return {};
    return bh::failure(map_error(set.error()));
  }

  BinanceResult<void> set_leverage(ExchangeManager& m, const Cred& cred, std::string_view symbol, std::uint8_t leverage,
                                   std::stop_token) override {
    auto locked = Session::open(m.venue_pool(), cred, symbol);
    if (!locked) return bh::failure(locked.error());
    VenueClient& c = locked->client();
    if (c.venue == "deribit") return {};
    Value params = Value::object();
    if (c.spec->isolated == IsolatedStyle::PerOrder) params["marginMode"] = "isolated";
    const auto set =
        client::contained([&] { return c.client->set_leverage(leverage, locked->market().symbol, params); });
    if (set || leverage_success(set.error().message)) return {};
    return bh::failure(map_error(set.error()));
  }

  BinanceResult<std::uint64_t> open_orders(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                           std::stop_token) override {
    auto locked = Session::open(m.venue_pool(), cred, symbol);
    if (!locked) return bh::failure(locked.error());
    VenueClient& c = locked->client();
    if (c.venue == "okx") {
      const auto plain = client::contained(
          [&] { return c.client->fetch_open_orders(locked->market().symbol, std::nullopt, std::nullopt, Value()); });
      if (!plain) return bh::failure(map_error(plain.error()));
      if (!plain->is_array()) return bh::failure(BinanceError::unknown());
      std::uint64_t count = plain->size();
      for (const std::string_view type : {"conditional,oco", "trigger"}) {
        auto pending = okx_pending_algos(c, locked->market().market_id, type);
        if (!pending) return bh::failure(pending.error());
        count += algo_ids(value_get(*pending, "data")).size();
      }
      return count;
    }
    if (c.venue == "bybit") {
      std::uint64_t count = 0;
      for (const Value& params : {Value::object(), Value{{"trigger", true}}}) {
        const auto reply = client::contained(
            [&] { return c.client->fetch_open_orders(locked->market().symbol, std::nullopt, std::nullopt, params); });
        if (!reply) return bh::failure(map_error(reply.error()));
        if (reply->is_array()) count += reply->size();
      }
      return count;
    }
    auto orders = adapter::open_orders(c, locked->market());
    if (!orders) return bh::failure(orders.error());
    std::vector<std::string> ids;
    for (const VenueOrder& o : *orders)
      if (o.id) ids.push_back(*o.id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids.size();
  }

  BinanceResult<void> cancel_all(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                 std::stop_token) override {
    return adapter::cancel_all(m.venue_pool(), cred, symbol);
  }

  BinanceResult<void> fit_protectives(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                      std::stop_token) override {
    return adapter::fit_protectives(m.venue_pool(), cred, symbol);
  }

  BinanceResult<ProtectiveListing> own_protectives(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                                   const ListingAsk& ask, std::stop_token) override {
    auto locked = Session::open(m.venue_pool(), cred, symbol);
    if (!locked) return bh::failure(locked.error());
    VenueClient& c = locked->client();
    // Bybit holds one stop and one take-profit on the position itself; OKX amends its one stop in place.
    if (c.venue == "bybit" || c.venue == "okx") return ProtectiveListing{.managed = false};
    const VenueMarket& market = locked->market();
    auto position = position_size(c, market);
    if (!position) return bh::failure(position.error());
    auto records = resting_protectives(c, market, *position, std::nullopt);
    if (!records) return bh::failure(records.error());
    const auto ids = placed_ids(*c.spec, market, *records, c.requests, ask.named);
    ProtectiveListing out;
    for (std::size_t i = 0; i < records->size(); ++i) {
      const RestingProtective& r = (*records)[i];
      const bool other = !ids[i] && ask.others_closing_long &&
                         (!r.side || *r.side == (*ask.others_closing_long ? "sell" : "buy")) &&
                         (r.reduce_only.value_or(true) || r.closes_position);
      if (!ids[i] && !other) continue;
      OwnProtective o;
      o.order = r.id;
      o.id = ids[i] ? *ids[i] : order_id_number(r.id);
      o.take_profit = r.kind == ProtectiveKind::TakeProfit;
      o.trigger = r.trigger;
      // An order listed without a size closes the whole position.
      o.closes_position = r.closes_position;
      if (r.amount > 0 && !r.closes_position) o.size = r.amount * market.contract_size;
      o.placed_at = r.placed_at;
      if (other) {
        out.others.push_back(std::move(o));
        continue;
      }
      out.tolerance = std::max(out.tolerance, trigger_tolerance(market, r.trigger));
      out.orders.push_back(std::move(o));
    }
    if (ask.prune && c.requests) {
      // A stored request is of an order by its protective id or by the venue's order id.
      std::vector<std::int64_t> listed;
      for (std::size_t i = 0; i < records->size(); ++i) {
        if (ids[i]) listed.push_back(*ids[i]);
        listed.push_back(order_id_number((*records)[i].id));
      }
      c.requests->prune_symbol(c.venue, request_symbol(*c.spec, market), listed, ask.named, bh::now_ms());
    }
    return out;
  }

  BinanceResult<void> cancel_listed(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                    const OwnProtective& order, std::stop_token) override {
    auto locked = Session::open(m.venue_pool(), cred, symbol);
    if (!locked) return bh::failure(locked.error());
    VenueClient& c = locked->client();
    if (c.venue == "bybit" || c.venue == "okx")
      return bh::failure(BinanceError::rejected(0, "no listed protective orders on this venue"));
    const VenueMarket& market = locked->market();
    auto done = cancel_order(c, market, order.order);
    const auto not_found = [](const BinanceError& e) {
      return e.kind == BinanceError::Kind::Rejected && e.code == -2013;
    };
    if (!done && !not_found(done.error())) done = cancel_order(c, market, order.order);
    if (done || !not_found(done.error())) return done;
    // Not found counts as cancelled only when the order is no longer listed.
    auto listed = adapter::open_orders(c, market);
    if (!listed) return bh::failure(listed.error());
    if (std::ranges::any_of(*listed, [&](const VenueOrder& o) { return o.id == order.order; })) return done;
    return {};
  }

  BinanceResult<std::int64_t> move_stop(ExchangeManager& m, const Cred& cred, std::string_view symbol, std::int64_t id,
                                        double price, std::stop_token) override {
    if (kind_of_id(id) == ProtectiveKind::TakeProfit) return bh::failure(BinanceError::rejected(0, "not a stop"));
    auto locked = Session::open(m.venue_pool(), cred, symbol);
    if (!locked) return bh::failure(locked.error());
    VenueClient& c = locked->client();
    const VenueMarket& market = locked->market();
    const double tolerance = market.tick_size > 0 ? market.tick_size / 2 : 1e-9 * std::fabs(price);
    const auto at_price = [&](double read) { return std::fabs(read - price) <= tolerance; };
    if (c.venue == "okx") {
      const auto amended = client::contained([&] {
        return c.client->request("private", "POST", "trade/amend-algos",
                                 Value{{"instId", market.market_id},
                                       {"algoClOrdId", okx_algo_client_id(id)},
                                       {"newSlTriggerPx", format_to_step(price, market.tick_size)},
                                       {"newSlOrdPx", "-1"},
                                       {"newSlTriggerPxType", "mark"}});
      });
      // Whatever the amend answered, the order read back decides: a refused amend of a stop already there is done.
      auto trigger = okx_algo_trigger(c, id);
      if (!trigger) return bh::failure(trigger.error());
      if (*trigger && at_price(**trigger)) return id;
      if (!amended) return bh::failure(map_error(amended.error()));
      return bh::failure(BinanceError::rejected(0, "stop not at the price after the move"));
    }
    if (c.venue == "bybit") {
      Value body{{"category", "linear"},
                 {"symbol", market.market_id},
                 {"tpslMode", "Full"},
                 {"positionIdx", 0},
                 {"stopLoss", format_to_step(price, market.tick_size)},
                 {"slTriggerBy", "MarkPrice"}};
      const auto sent =
          client::contained([&] { return c.client->request("private", "POST", "v5/position/trading-stop", body); });
      if (!sent && !is_not_modified(sent.error().message)) return bh::failure(map_error(sent.error()));
      const auto read = client::contained([&] {
        return c.client->request("private", "GET", "v5/position/list",
                                 Value{{"category", "linear"}, {"symbol", market.market_id}});
      });
      if (!read) return bh::failure(map_error(read.error()));
      const auto stop = bybit_position_stop(*read);
      if (!stop || !at_price(*stop))
        return bh::failure(BinanceError::rejected(0, "stop not at the price after the move"));
      return id;
    }
    auto position = position_size(c, market);
    if (!position) return bh::failure(position.error());
    if (!*position) return bh::failure(BinanceError::rejected(0, "no open position on that side to protect"));
    auto records = resting_protectives(c, market, *position, id);
    if (!records) return bh::failure(records.error());
    std::optional<RestingProtective> current;
    if (const RestingProtective* r =
            find_order(*records, ProtectiveKind::StopLoss, placed_ids(*c.spec, market, *records, c.requests), id))
      current = *r;
    const std::int64_t fresh = static_cast<std::int64_t>(bh::now_ms()) * 10;
    // The new stop rests beside the old until the old is cancelled (and beside anyone's that stays).
    auto placed = adapter::place_protective(c, market, (*position)->size, (*position)->entry_price, price, fresh, 0,
                                            ProtectiveKind::StopLoss, true);
    if (!placed) return bh::failure(placed.error());
    if (current && !at_price(current->trigger))
      if (!cancel_order(c, market, current->id)) (void)cancel_order(c, market, current->id);
    return fresh;
  }

  BinanceResult<std::vector<RawTrade>> my_trades(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                                 std::uint64_t since_ms, std::stop_token) override {
    return adapter::my_trades(m.venue_pool(), cred, symbol, since_ms);
  }

  BinanceResult<ClosedOrders> closed_orders(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                            std::stop_token) override {
    return adapter::closed_orders(m.venue_pool(), cred, symbol);
  }

  std::string client_order_id(std::string_view venue, std::string_view id) const override {
    const VenueSpec* spec = venue_spec(venue);
    return spec ? venue_client_id(spec->client_id_style, id) : std::string(id);
  }

  BinanceResult<KeyFlags> key_flags(ExchangeManager& m, const Cred& cred, std::stop_token) override {
    auto cl = m.venue_pool().venue_client(cred);
    if (!cl) return bh::failure(cl.error());
    VenueClient& c = **cl;
    if (c.venue == "gate" || c.venue == "bingx" || c.venue == "deribit") return venue_key_flags(c, cred);
    ClientHold hold(c);
    const auto ask = [&](std::string_view section, std::string_view path) {
      return client::contained([&] { return c.client->request(section, "GET", path, Value::object()); });
    };
    const auto unreadable = [] { return bh::failure(BinanceError::rejected(0, "key permissions unreadable")); };
    if (c.venue == "bybit") {
      const auto reply = ask("private", "v5/user/query-api");
      if (!reply) return bh::failure(map_error(reply.error()));
      const BybitKeyPermissions p = bybit_key_permissions(*reply);
      return KeyFlags{p.trade, p.withdraw, p.transfer};
    }
    if (c.venue == "okx") {
      const auto reply = ask("private", "account/config");
      if (!reply) return bh::failure(map_error(reply.error()));
      return okx_key_flags(*reply);
    }
    if (c.venue == "bitget" || c.venue == "woo") {
      const bool bitget = c.venue == "bitget";
      const auto reply = bitget ? ask("spot", "v2/spot/account/info") : ask("v3private", "account/credentials");
      if (!reply) return bh::failure(map_error(reply.error()));
      const auto flags = bitget ? bitget_key_flags(*reply) : woo_key_flags(*reply, cred.api_key.view());
      if (!flags) return unreadable();
      return *flags;
    }
    return bh::failure(setup_failed());
  }
};

}  // namespace

std::shared_ptr<VenueAdapter> make_multi_venue_adapter() { return std::make_shared<MultiVenueAdapter>(); }

}  // namespace velmora::exchange::venue::adapter
