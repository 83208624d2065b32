#include "exchange/venue/multi_adapter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "exchange/manager.hpp"
#include "exchange/protective.hpp"
#include "exchange/protective_ids.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/key_readers.hpp"
#include "exchange/venue/operations.hpp"
#include "exchange/venue/values.hpp"
#include "platform/tasks.hpp"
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

// A reply lost on the way back, or a read that could not be made: the request may have been acted on.
bool outcome_unknown(const BinanceError& e) {
  return e.kind == BinanceError::Kind::Unknown || e.kind == BinanceError::Kind::NetworkUnavailable ||
         e.kind == BinanceError::Kind::RateLimited;
}

// OKX: the order placed under `id` by its own algoClOrdId; Bybit: the position's slot of the kind at the trigger.
BinanceResult<bool> placed_rests(VenueClient& c, const VenueMarket& market, std::int64_t id, ProtectiveKind kind,
                                 double trigger) {
  if (c.venue == "okx") {
    const auto read = client::contained([&] {
      return c.client->request("private", "GET", "trade/order-algo", Value{{"algoClOrdId", okx_own_client_id(id)}});
    });
    if (!read) {
      if (client::is_a(read.error().cls, ErrorClass::OrderNotFound)) return false;
      return bh::failure(map_error(read.error()));
    }
    return okx_algo_status(*read, kind) == "NEW";
  }
  const auto level = bybit_slot_level(c, market, kind);
  if (!level) return bh::failure(level.error());
  return *level > 0 && std::fabs(*level - trigger) <= trigger_tolerance(market, trigger);
}

// The order of a request whose answer is missing, asked now (after a failed read of an accepted one: only after the
// first wait) and after each of the read side's waits. A read that cannot be made leaves it "placed, unconfirmed".
BinanceResult<bool> look_up_placed(VenuePool& pool, const Cred& cred, std::string_view symbol, std::int64_t id,
                                   ProtectiveKind kind, double trigger, bool after_failed_read, std::stop_token stop) {
  for (std::size_t round = after_failed_read ? 1 : 0; round <= orders::kReadSideWaits.size(); ++round) {
    if (round > 0 && !platform::Runtime::sleep_for(stop, orders::kReadSideWaits[round - 1]))
      return bh::failure(orders::placed_unconfirmed(id));
    auto session = Session::open(pool, cred, symbol);
    if (!session) return bh::failure(orders::placed_unconfirmed(id));
    const auto rests = placed_rests(session->client(), session->market(), id, kind, trigger);
    if (!rests) return bh::failure(orders::placed_unconfirmed(id));
    if (*rests) return true;
  }
  return false;
}

// What became of a request sent under `id`: with its answer missing (`unanswered`) the order is looked up; else the
// resting check, looked up in turn when its read fails. Found: `id`.
BinanceResult<std::int64_t> confirm_placed(VenuePool& pool, const Cred& cred, std::string_view symbol, std::int64_t id,
                                           ProtectiveKind kind, double trigger, std::optional<BinanceError> unanswered,
                                           std::stop_token stop) {
  if (unanswered) {
    const auto found = look_up_placed(pool, cred, symbol, id, kind, trigger, false, std::move(stop));
    if (!found) return bh::failure(found.error());
    if (!*found) return bh::failure(std::move(*unanswered));
    return id;
  }
  // The resting check takes the lock anew.
  auto state = adapter::protective_status(pool, cred, symbol, id);
  if (!state && outcome_unknown(state.error())) {
    const auto found = look_up_placed(pool, cred, symbol, id, kind, trigger, true, std::move(stop));
    if (!found) return bh::failure(found.error());
    state = std::string(*found ? "NEW" : "CANCELED");
  }
  if (!state) return bh::failure(state.error());
  if (*state != "NEW")
    return bh::failure(BinanceError::rejected(0, "protective not live after placement (" + *state + ")"));
  return id;
}

// OKX refused a second order that closes the position (51088).
bool okx_one_rests(std::string_view message) { return message.find("51088") != std::string_view::npos; }

// The application's own OKX order that already stops the position at `level`: its stop id, and its take-profit's
// while it carries one. Read from the protective listing where it lists OKX, else from the pending algo orders
// by their own algoClOrdIds.
BinanceResult<std::optional<StopAndTake>> okx_own_stop(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                                       double level, std::stop_token stop) {
  const auto listing = orders::own_protectives(m, cred, symbol, {}, stop);
  if (!listing) return bh::failure(listing.error());
  if (listing->managed) {
    for (const OwnProtective& o : listing->orders) {
      if (o.take_profit || std::fabs(o.trigger - level) > std::max(listing->tolerance, 1e-9 * std::fabs(level)))
        continue;
      std::optional<std::int64_t> take;
      for (const OwnProtective& t : listing->orders)
        if (t.take_profit && t.id == o.id + 1) take = t.id;
      return std::optional<StopAndTake>(StopAndTake{o.id, take});
    }
    return std::optional<StopAndTake>();
  }
  auto session = Session::open(m.venue_pool(), cred, symbol);
  if (!session) return bh::failure(session.error());
  const auto pending = okx_pending_algos(session->client(), session->market().market_id, "conditional,oco");
  if (!pending) return bh::failure(pending.error());
  const Value& data = value_get(*pending, "data");
  if (!data.is_array()) return bh::failure(BinanceError::unknown());
  for (const Value& entry : data) {
    const std::string cl = text_of(value_get(entry, "algoClOrdId")).value_or("");
    std::int64_t id = 0;
    if (!cl.starts_with("vk") || std::from_chars(cl.data() + 2, cl.data() + cl.size(), id).ec != std::errc{} ||
        okx_own_client_id(id) != cl || kind_of_id(id) != ProtectiveKind::StopLoss)
      continue;
    const double sl = number_of(value_get(entry, "slTriggerPx"));
    if (!(sl > 0) || std::fabs(sl - level) > trigger_tolerance(session->market(), level)) continue;
    const bool with_take = number_of(value_get(entry, "tpTriggerPx")) > 0;
    return std::optional<StopAndTake>(StopAndTake{id, with_take ? std::optional<std::int64_t>(id + 1) : std::nullopt});
  }
  return std::optional<StopAndTake>();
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
                                         bool buy, bool reduce_only, std::string client_order_id, std::stop_token stop,
                                         ProtectiveFit* fit = nullptr) override {
    std::optional<std::string_view> id;
    if (!client_order_id.empty()) id = client_order_id;
    return adapter::market_order(m.venue_pool(), cred, symbol, quantity, buy, reduce_only, id, std::move(stop), fit);
  }

  BinanceResult<OrderProgress> order_status(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                            std::string_view client_order_id, std::stop_token) override {
    return order_by_client_id(m.venue_pool(), cred, symbol, client_order_id);
  }

  BinanceResult<std::int64_t> place_protective(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                               double trigger, bool is_long, bool take_profit,
                                               std::stop_token stop) override {
    const ProtectiveKind kind = take_profit ? ProtectiveKind::TakeProfit : ProtectiveKind::StopLoss;
    std::int64_t id = protective_ids::next(take_profit);
    VenuePool& pool = m.venue_pool();
    std::optional<BinanceError> unanswered;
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
        return adapter::place_protective(c, *market, (*position)->size, (*position)->entry_price, trigger, id, 0, kind,
                                         stop);
      }
      BinanceResult<void> sent;
      // Bybit already holds that level ("not modified"): the slot read back decides, as a stop move reads it.
      bool not_modified = false;
      if (c.venue == "okx") {
        const auto level = [&](bool take) { return take == take_profit ? std::optional(trigger) : std::nullopt; };
        sent = okx_place_own(c, *market, id, OkxOwnAsk{is_long, level(false), level(true)}, [&](std::int64_t n) {
          return algo_order(*market, kind, is_long, n, text::shortest_decimal(trigger));
        });
      } else if (const auto reply = client::contained([&] {
                   return c.client->request("private", "POST", "v5/position/trading-stop",
                                            trading_stop(*market, kind, text::shortest_decimal(trigger)));
                 });
                 !reply) {
        not_modified = is_not_modified(reply.error().message);
        sent = bh::failure(map_error(reply.error()));
      }
      if (!sent) {
        BinanceError e = std::move(sent.error());
        if (!not_modified && e.kind != BinanceError::Kind::Unknown && e.kind != BinanceError::Kind::NetworkUnavailable)
          return bh::failure(std::move(e));
        unanswered = std::move(e);
      }
    }
    return confirm_placed(pool, cred, symbol, id, kind, trigger, std::move(unanswered), std::move(stop));
  }

  BinanceResult<std::int64_t> place_sized_protective(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                                     double trigger, bool is_long, bool take_profit, double quantity,
                                                     std::stop_token stop) override {
    if (cred.exchange_id != "okx" || take_profit)
      return place_protective(m, cred, symbol, trigger, is_long, take_profit, std::move(stop));
    std::int64_t id = protective_ids::next();
    std::optional<BinanceError> unanswered;
    {
      auto session = Session::open(m.venue_pool(), cred, symbol);
      if (!session) return bh::failure(session.error());
      if (auto sent = okx_place_sized_stop(session->client(), session->market(), is_long, id, trigger, quantity);
          !sent) {
        if (sent.error().kind != BinanceError::Kind::Unknown &&
            sent.error().kind != BinanceError::Kind::NetworkUnavailable)
          return bh::failure(sent.error());
        unanswered = sent.error();
      }
    }
    return confirm_placed(m.venue_pool(), cred, symbol, id, ProtectiveKind::StopLoss, trigger, std::move(unanswered),
                          std::move(stop));
  }

  BinanceResult<StopAndTake> place_stop_and_take(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                                  double stop, double take, bool is_long,
                                                  std::stop_token halt) override {
    std::int64_t id = protective_ids::next();
    VenuePool& pool = m.venue_pool();
    bool with_take = false;
    bool slot_taken = false;
    std::optional<BinanceError> unanswered;
    const auto send = [&](VenueClient& c, const VenueMarket& market, std::optional<double> with,
                          const std::function<Value(std::int64_t)>& body) -> BinanceResult<void> {
      auto sent = okx_place_own(c, market, id, OkxOwnAsk{is_long, stop, with}, body);
      if (!sent && (sent.error().kind == BinanceError::Kind::Unknown ||
                    sent.error().kind == BinanceError::Kind::NetworkUnavailable))
        unanswered = sent.error();
      return sent;
    };
    {
      auto session = Session::open(pool, cred, symbol);
      if (!session) return bh::failure(session.error());
      VenueClient& c = session->client();
      const VenueMarket& market = session->market();
      if (c.venue != "okx")
        return bh::failure(BinanceError::rejected(0, "no stop and take-profit order on this venue"));
      if (take > 0) {
        const auto sent = send(c, market, take, [&](std::int64_t n) {
          return oco_order(market, is_long, n, text::shortest_decimal(stop), text::shortest_decimal(take));
        });
        with_take = sent.has_value() || unanswered.has_value();
        slot_taken = !sent && okx_one_rests(sent.error().msg);
        // Any other refusal placed nothing: the stop goes alone.
      }
      if (!with_take && !slot_taken) {
        const auto sent = send(c, market, std::nullopt, [&](std::int64_t n) {
          return algo_order(market, ProtectiveKind::StopLoss, is_long, n, text::shortest_decimal(stop));
        });
        if (!sent && !unanswered) {
          if (!okx_one_rests(sent.error().msg)) return bh::failure(sent.error());
          slot_taken = true;
        }
      }
    }
    if (slot_taken) {
      // Something already closes the position: the application's own stop there is the answer; else the order is
      // someone else's, and the stop goes as a reduce-only order of the size held, which OKX takes beside it.
      const auto own = okx_own_stop(m, cred, symbol, stop, halt);
      if (!own) return bh::failure(own.error());
      if (*own) return **own;
      auto session = Session::open(pool, cred, symbol);
      if (!session) return bh::failure(session.error());
      VenueClient& c = session->client();
      const VenueMarket& market = session->market();
      const auto position = position_size(c, market);
      if (!position) return bh::failure(position.error());
      if (!*position) return bh::failure(BinanceError::rejected(0, "no open position on that side to protect"));
      if (auto sent = okx_place_sized_stop(c, market, is_long, id, stop, (*position)->size); !sent) {
        if (sent.error().kind != BinanceError::Kind::Unknown &&
            sent.error().kind != BinanceError::Kind::NetworkUnavailable)
          return bh::failure(sent.error());
        unanswered = sent.error();
      }
    }
    const auto answer = [&] {
      return StopAndTake{id, with_take ? std::optional<std::int64_t>(id + 1) : std::nullopt};
    };
    const auto placed =
        confirm_placed(pool, cred, symbol, id, ProtectiveKind::StopLoss, stop, std::move(unanswered), std::move(halt));
    if (!placed) return bh::failure(placed.error());
    return answer();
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

  BinanceResult<std::vector<ProtectiveReplacement>> fit_protectives(ExchangeManager& m, const Cred& cred,
                                                                    std::string_view symbol, std::stop_token,
                                                                    std::span<const std::int64_t> named = {}) override {
    if (cred.exchange_id == "okx") {
      auto session = Session::open(m.venue_pool(), cred, symbol);
      if (!session) return bh::failure(session.error());
      return okx_fit_sized(session->client(), session->market());
    }
    return adapter::fit_protectives(m.venue_pool(), cred, symbol, named);
  }

  BinanceResult<ProtectiveListing> own_protectives(ExchangeManager& m, const Cred& cred, std::string_view symbol,
                                                   const ListingAsk& ask, std::stop_token) override {
    auto locked = Session::open(m.venue_pool(), cred, symbol);
    if (!locked) return bh::failure(locked.error());
    VenueClient& c = locked->client();
    const VenueMarket& market = locked->market();
    // Kept with the position: OKX's one close-the-position order, Bybit's slots.
    if (c.venue == "okx") return okx_listing(c, market, ask);
    if (c.venue == "bybit") return bybit_listing(c, market, ask);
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
                                    const OwnProtective& order, std::stop_token stop) override {
    // A slot is cleared by its kind, and an "oco"'s take-profit leaves its order by an amend that keeps the stop.
    if (cred.exchange_id == "bybit" || (cred.exchange_id == "okx" && order.take_profit))
      return cancel_protective(m, cred, symbol, order.id, std::move(stop));
    auto locked = Session::open(m.venue_pool(), cred, symbol);
    if (!locked) return bh::failure(locked.error());
    VenueClient& c = locked->client();
    const VenueMarket& market = locked->market();
    if (c.venue == "okx") return okx_cancel_listed(c, market, order);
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
    const double tolerance = trigger_tolerance(market, price);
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
    const std::int64_t fresh = protective_ids::next();
    // The new stop rests beside the old until the old is cancelled (and beside anyone's that stays).
    auto placed = adapter::place_protective(c, market, (*position)->size, (*position)->entry_price, price, fresh, 0,
                                            ProtectiveKind::StopLoss, {}, true);
    if (!placed) return bh::failure(placed.error());
    if (current && !at_price(current->trigger))
      if (!cancel_order(c, market, current->id)) (void)cancel_order(c, market, current->id);
    return *placed;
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
