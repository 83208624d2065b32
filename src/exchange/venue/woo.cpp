#include "exchange/venue/woo.hpp"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "exchange/venue/values.hpp"
#include "json/outside.hpp"
#include "util/text.hpp"

namespace velmora::exchange::venue::woo {
namespace {

using adapter::numeric_of;
using adapter::number_or_null;
using adapter::param_flag;
using adapter::positive_number;
using adapter::int_or_null;
using adapter::text_of;
using adapter::value_get;
using client::client_failure;
using client::ClientResult;
using client::ErrorClass;
using client::Value;
using E = ErrorClass;

// The algo-order tags of the protective stop and take-profit.
constexpr std::string_view kStopLossTag = "stopLoss";
constexpr std::string_view kTakeProfitTag = "takeProfit";

constexpr std::array<rest::Operation, 14> kOperations{{
    {"markets", "GET", "/v3/public/instruments", false, false},
    {"balance", "GET", "/v3/asset/balances", true, false},
    {"positions", "GET", "/v3/futures/positions", true, false},
    {"leverage", "PUT", "/v3/futures/leverage", true, true},
    {"createOrder", "POST", "/v3/trade/order", true, true},
    {"createAlgo", "POST", "/v3/trade/algoOrder", true, true},
    {"order", "GET", "/v3/trade/order", true, false},
    {"orders", "GET", "/v3/trade/orders", true, false},
    {"algoOrders", "GET", "/v3/trade/algoOrders", true, false},
    {"cancelOrder", "DELETE", "/v3/trade/order", true, true},
    {"cancelAlgo", "DELETE", "/v3/trade/algoOrder", true, true},
    {"myTrades", "GET", "/v3/trade/transactionHistory", true, false},
    {"accountInfo", "GET", "/v3/account/info", true, false},
    {"credentials", "GET", "/v3/account/credentials", true, false},
}};

constexpr std::array<rest::CodeClass, 14> kErrors{{
    {"-1000", E::ExchangeNotAvailable}, {"-1001", E::AuthenticationError}, {"-1002", E::AuthenticationError},
    {"-1003", E::RateLimitExceeded},    {"-1004", E::BadRequest},          {"-1005", E::BadRequest},
    {"-1006", E::OrderNotFound},        {"-1007", E::InvalidOrder},        {"-1008", E::InvalidOrder},
    {"-1011", E::ExchangeNotAvailable}, {"-1012", E::InvalidOrder},        {"-1101", E::InsufficientFunds},
    {"-1102", E::InvalidOrder},         {"-1103", E::InvalidOrder},
}};

std::string_view status_of(std::string_view s) {
  if (s == "NEW" || s == "PARTIAL_FILLED" || s == "PARTIALLY_FILLED") return "open";
  if (s == "FILLED") return "closed";
  if (s == "CANCELLED" || s == "CANCELED") return "canceled";
  if (s == "REJECTED") return "rejected";
  return s;
}

// WOO X takes its client ids as numbers: a text of digits goes as one.
Value client_id_value(const std::string& id) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec == std::errc{} && end == id.data() + id.size() && !id.empty()) return Value(n);
  return Value(id);
}

std::string raw_path(std::string_view section, std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::string_view version = section.starts_with("v1") ? "/v1/" : "/v3/";
  return std::string(version) + std::string(path);
}

const Value& rows_of(const Value& data) {
  const Value& rows = value_get(data, "rows");
  return rows.is_array() ? rows : data;
}

ClientResult<Value> data_of(rest::RestClient& c, std::string_view operation, const Value& params) {
  auto reply = c.call(operation, params);
  if (!reply) return reply;
  return Value(value_get(*reply, "data"));
}

ClientResult<std::string> market_id(const rest::RestClient& c, std::string_view symbol) {
  const Value* m = c.find_market(symbol);
  if (!m) return client_failure(E::BadSymbol, "woo does not have market symbol " + std::string(symbol));
  return (*m)["id"].get<std::string>();
}

class Shapes final : public rest::VenueShapes {
 public:
  std::optional<ClientResult<Value>> read_reply(const rest::VenueDescriptor& venue, int status,
                                                std::string_view body) const override {
    if (status >= 500) return std::nullopt;
    Value reply = json::parse_lenient(body);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("success")) return std::nullopt;
    if (reply["success"] == true) return ClientResult<Value>(std::move(reply));
    const std::string code = text_of(value_get(reply, "code")).value_or("");
    const std::string msg = text_of(value_get(reply, "message")).value_or("");
    return ClientResult<Value>(
        std::unexpected(client::ClientError{rest::class_of_code(venue, code), rest::venue_message(venue, code, msg)}));
  }

  ClientResult<std::vector<Value>> load_markets(rest::RestClient& c) const override {
    auto data = data_of(c, "markets", Value::object());
    if (!data) return std::unexpected(std::move(data.error()));
    std::vector<Value> out;
    const Value& rows = rows_of(*data);
    if (rows.is_array())
      for (const Value& item : rows)
        if (text_of(value_get(item, "symbol")).value_or("").starts_with("PERP_")) out.push_back(market_of(item));
    return out;
  }

  ClientResult<Value> fetch_balance(rest::RestClient& c, const Value&) const override {
    auto data = data_of(c, "balance", Value::object());
    if (!data) return data;
    return balance_of(*data);
  }

  ClientResult<Value> fetch_positions(rest::RestClient& c, const std::vector<std::string>&,
                                      const Value&) const override {
    auto data = data_of(c, "positions", Value::object());
    if (!data) return data;
    Value out = Value::array();
    const Value& list = value_get(*data, "positions");
    if (list.is_array())
      for (const Value& p : list) {
        const Value* m = c.find_market(text_of(value_get(p, "symbol")).value_or(""), true);
        if (m) out.push_back(position_of(p, (*m)["symbol"].get<std::string>()));
      }
    return out;
  }

  ClientResult<Value> fetch_position_mode(rest::RestClient&, std::string_view, const Value&) const override {
    return client_failure(E::NotSupported, "woo fetchPositionMode");
  }

  ClientResult<Value> set_margin_mode(rest::RestClient&, std::string_view, std::string_view,
                                      const Value&) const override {
    // The margin mode travels with each order.
    return client_failure(E::NotSupported, "woo setMarginMode");
  }

  ClientResult<Value> set_leverage(rest::RestClient& c, std::int64_t leverage, std::string_view symbol,
                                   const Value& params) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const std::string mode = text_of(value_get(params, "marginMode")).value_or("cross");
    return data_of(c, "leverage",
                   Value{{"symbol", *id}, {"leverage", leverage}, {"marginMode", mode == "isolated" ? "ISOLATED" : "CROSS"}});
  }

  ClientResult<Value> create_order(rest::RestClient& c, std::string_view symbol, std::string_view type,
                                   std::string_view side, double amount, std::optional<double> price,
                                   const Value& params) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const Value& stop = value_get(params, "stopLossPrice");
    const Value& take = value_get(params, "takeProfitPrice");
    const auto trigger = positive_number(stop.is_null() ? take : stop);
    const std::string mode = text_of(value_get(params, "marginMode")) == "isolated" ? "ISOLATED" : "CROSS";
    const auto link = text_of(value_get(params, "clientOrderId"));
    Value body{{"symbol", *id}, {"side", side == "buy" ? "BUY" : "SELL"}};
    ClientResult<Value> data;
    if (trigger) {
      // A top-level conditional order is a STOP: it fires when the mark price reaches the trigger, from either
      // side, so the stop and the take-profit are both one (STOP_LOSS and TAKE_PROFIT exist only as the child
      // orders of a TP/SL order). It reduces the position and carries no margin mode of its own.
      body["algoType"] = "STOP";
      // The tag comes back with the order and names which of the two it is, with or without a position.
      body["algoOrderTag"] = std::string(stop.is_null() ? kTakeProfitTag : kStopLossTag);
      body["type"] = "MARKET";
      body["triggerPrice"] = text::shortest_decimal(*trigger);
      body["triggerPriceType"] = "MARK_PRICE";
      body["quantity"] = text::shortest_decimal(amount);
      body["reduceOnly"] = true;
      if (link) body["clientAlgoOrderId"] = client_id_value(*link);
      data = data_of(c, "createAlgo", body);
    } else {
      body["type"] = type == "limit" ? "LIMIT" : "MARKET";
      body["quantity"] = text::shortest_decimal(amount);
      if (price) body["price"] = text::shortest_decimal(*price);
      body["reduceOnly"] = param_flag(params, "reduceOnly");
      body["marginMode"] = mode;
      if (link) body["clientOrderId"] = client_id_value(*link);
      data = data_of(c, "createOrder", body);
    }
    if (!data) return data;
    Value order = Value::object();
    const Value& rows = rows_of(*data);
    const Value& entry = rows.is_array() && !rows.empty() ? rows.front() : *data;
    auto order_id = text_of(value_get(entry, trigger ? "algoOrderId" : "orderId"));
    if (order_id && !order_id->empty() && *order_id != "0") order["id"] = *order_id;
    if (link) order["clientOrderId"] = *link;
    order["symbol"] = std::string(symbol);
    return order;
  }

  ClientResult<Value> fetch_order(rest::RestClient& c, std::string_view id, bool by_client_id,
                                  std::string_view symbol) const override {
    auto data = data_of(c, "order",
                        Value{{by_client_id ? "clientOrderId" : "orderId", client_id_value(std::string(id))}});
    if (!data) return data;
    if (!data->is_object() || data->empty())
      return client_failure(E::OrderNotFound, "woo order not found: " + std::string(id));
    return order_of(*data, symbol);
  }

  ClientResult<Value> fetch_orders(rest::RestClient& c, bool open, std::string_view symbol,
                                   std::optional<std::int64_t> since, std::optional<std::int64_t> limit,
                                   const Value& params) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    const bool algos = param_flag(params, "trigger");
    Value query{{"symbol", *market}, {"status", open ? "INCOMPLETE" : "COMPLETED"}};
    if (since) query["startTime"] = *since;
    if (limit) query["size"] = *limit;
    auto data = data_of(c, algos ? "algoOrders" : "orders", query);
    if (!data) return data;
    Value out = Value::array();
    const Value& rows = rows_of(*data);
    if (rows.is_array())
      for (const Value& o : rows) out.push_back(algos ? algo_order_of(o, symbol) : order_of(o, symbol));
    return out;
  }

  ClientResult<Value> cancel_order(rest::RestClient& c, std::string_view id, std::string_view symbol,
                                   const Value& params) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    const bool algo = param_flag(params, "trigger");
    auto data = data_of(c, algo ? "cancelAlgo" : "cancelOrder",
                        Value{{"symbol", *market}, {algo ? "algoOrderId" : "orderId", std::string(id)}});
    if (!data) return data;
    return Value{{"id", std::string(id)}};
  }

  ClientResult<Value> cancel_all_orders(rest::RestClient&, std::string_view, const Value&) const override {
    return client_failure(E::NotSupported, "woo cancelAllOrders");
  }

  ClientResult<Value> fetch_my_trades(rest::RestClient& c, std::string_view symbol, std::optional<std::int64_t> since,
                                      std::optional<std::int64_t> limit, const Value&) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value query{{"symbol", *market}};
    if (since) query["startTime"] = *since;
    if (limit) query["limit"] = *limit;  // this read pages by "limit", the order lists by "size"
    auto data = data_of(c, "myTrades", query);
    if (!data) return data;
    Value out = Value::array();
    const Value& rows = rows_of(*data);
    if (rows.is_array())
      for (const Value& t : rows) out.push_back(trade_of(t, symbol));
    return out;
  }
};

void sign_request(const rest::Credentials& credentials, std::uint64_t now_ms, rest::OutgoingRequest& request) {
  prehash::sign(kScheme, credentials, now_ms, request);
}

const Shapes kShapes;

}  // namespace

const rest::VenueDescriptor& descriptor() {
  static const rest::VenueDescriptor d{"woo",      kHost,   kTestHost,  std::nullopt, &sign_request,
                                       kOperations, kErrors, &kShapes,  &raw_path};
  return d;
}

Value market_of(const Value& inst) {
  // PERP_<base>_<quote>: settled in the quote.
  const std::string id = text_of(value_get(inst, "symbol")).value_or("");
  const auto first = id.find('_');
  const auto last = id.rfind('_');
  const std::string base = first == std::string::npos || last <= first ? "" : id.substr(first + 1, last - first - 1);
  const std::string quote = last == std::string::npos ? "" : id.substr(last + 1);
  return Value{{"id", id},
               {"symbol", base + "/" + quote + ":" + quote},
               {"base", base},
               {"quote", quote},
               {"settle", quote},
               {"swap", id.starts_with("PERP_")},
               {"active", value_get(inst, "status") == "TRADING"},
               {"linear", true},
               {"contractSize", 1},
               {"precision",
                {{"amount", number_or_null(positive_number(value_get(inst, "baseTick")))},
                 {"price", number_or_null(positive_number(value_get(inst, "quoteTick")))}}},
               {"limits",
                {{"amount",
                  {{"min", number_or_null(numeric_of(value_get(inst, "baseMin")))},
                   {"max", number_or_null(positive_number(value_get(inst, "baseMax")))}}},
                 {"cost", {{"min", number_or_null(numeric_of(value_get(inst, "minNotional")))}}}}}};
}

Value order_of(const Value& o, std::string_view unified_symbol) {
  const std::string raw_status = text_of(value_get(o, "status")).value_or("");
  const std::string side = text::ascii_lower(text_of(value_get(o, "side")).value_or(""));
  const auto link = text_of(value_get(o, "clientOrderId"));
  const Value& reduce = value_get(o, "reduceOnly");
  return Value{{"id", text_of(value_get(o, "orderId")).value_or("")},
               {"clientOrderId", link && *link != "0" ? *link : ""},
               {"timestamp", int_or_null(value_get(o, "createdTime"))},
               {"lastUpdateTimestamp", int_or_null(value_get(o, "updatedTime"))},
               {"status", raw_status.empty() ? Value() : Value(std::string(status_of(raw_status)))},
               {"symbol", std::string(unified_symbol)},
               {"type", text::ascii_lower(text_of(value_get(o, "type")).value_or(""))},
               {"side", side.empty() ? Value() : Value(side)},
               {"price", number_or_null(positive_number(value_get(o, "price")))},
               {"average", number_or_null(positive_number(value_get(o, "averageExecutedPrice")))},
               {"amount", number_or_null(numeric_of(value_get(o, "quantity")))},
               {"filled", number_or_null(numeric_of(value_get(o, "executed")))},
               {"reduceOnly", reduce.is_boolean() ? reduce : Value()}};
}

Value algo_order_of(const Value& o, std::string_view unified_symbol) {
  const std::string raw_status = text_of(value_get(o, "algoStatus")).value_or("");
  const std::string algo = text_of(value_get(o, "algoType")).value_or("");
  const std::string tag = text_of(value_get(o, "algoOrderTag")).value_or("");
  const bool stop_loss = algo == "STOP_LOSS" || tag == kStopLossTag;
  const bool take_profit = algo == "TAKE_PROFIT" || tag == kTakeProfitTag;
  const auto trigger = positive_number(value_get(o, "triggerPrice"));
  const std::string side = text::ascii_lower(text_of(value_get(o, "side")).value_or(""));
  const auto link = text_of(value_get(o, "clientAlgoOrderId"));
  const std::string status(status_of(raw_status));
  const auto qty = numeric_of(value_get(o, "quantity"));
  const auto executed = numeric_of(value_get(o, "totalExecutedQuantity"));
  // The legs of a positional TP/SL carry no quantity: they close whatever the position holds.
  const bool whole = (algo == "STOP_LOSS" || algo == "TAKE_PROFIT") && !(qty.value_or(0.0) > 0);
  return Value{{"id", text_of(value_get(o, "algoOrderId")).value_or("")},
               {"clientOrderId", link && *link != "0" ? *link : ""},
               {"timestamp", int_or_null(value_get(o, "createdTime"))},
               {"lastUpdateTimestamp", int_or_null(value_get(o, "updatedTime"))},
               {"status", raw_status.empty() ? Value() : Value(status)},
               {"symbol", std::string(unified_symbol)},
               {"type", "market"},
               {"side", side.empty() ? Value() : Value(side)},
               {"average", number_or_null(positive_number(value_get(o, "averageExecutedPrice")))},
               {"amount", whole ? Value() : number_or_null(qty)},
               {"filled", executed ? number_or_null(executed) : status == "closed" ? number_or_null(qty) : Value()},
               {"reduceOnly", true},
               {"closePosition", whole},
               {"triggerPrice", number_or_null(trigger)},
               {"stopPrice", number_or_null(trigger)},
               {"stopLossPrice", stop_loss ? number_or_null(trigger) : Value()},
               {"takeProfitPrice", take_profit ? number_or_null(trigger) : Value()}};
}

Value position_of(const Value& p, std::string_view unified_symbol) {
  const double holding = numeric_of(value_get(p, "holding")).value_or(0.0);
  return Value{{"symbol", std::string(unified_symbol)},
               {"contracts", holding < 0 ? -holding : holding},
               {"contractSize", 1},
               {"side", holding == 0 ? Value() : Value(holding < 0 ? "short" : "long")},
               {"entryPrice", number_or_null(numeric_of(value_get(p, "averageOpenPrice")))},
               {"unrealizedPnl", number_or_null(numeric_of(value_get(p, "unrealizedPnl")))},
               {"info", p}};
}

Value trade_of(const Value& t, std::string_view unified_symbol) {
  const std::string side = text::ascii_lower(text_of(value_get(t, "side")).value_or(""));
  return Value{{"id", value_get(t, "id")},
               {"order", value_get(t, "orderId")},
               {"symbol", std::string(unified_symbol)},
               {"side", side.empty() ? Value() : Value(side)},
               {"price", number_or_null(numeric_of(value_get(t, "executedPrice")))},
               {"amount", number_or_null(numeric_of(value_get(t, "executedQuantity")))},
               {"fee", {{"cost", number_or_null(numeric_of(value_get(t, "fee")))}, {"currency", value_get(t, "feeAsset")}}},
               {"timestamp", int_or_null(value_get(t, "executedTimestamp"))}};
}

Value balance_of(const Value& data) {
  Value out = Value::object();
  const Value& holding = value_get(data, "holding");
  if (!holding.is_array()) return out;
  for (const Value& h : holding) {
    const auto token = text_of(value_get(h, "token"));
    if (!token) continue;
    const auto total = numeric_of(value_get(h, "holding"));
    const auto free = numeric_of(value_get(h, "availableBalance"));
    out[*token] = Value{{"total", number_or_null(total)}, {"free", number_or_null(free ? free : total)}};
  }
  return out;
}

}  // namespace velmora::exchange::venue::woo
